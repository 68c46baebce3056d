// The updater against a real HTTPS server on the loopback interface, with a certificate authority
// and minisign keys made for the test run.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_https.hpp"
#include "platform/updater.hpp"
#include "update/minisign.hpp"

namespace {

using qev::testing::LoopbackHttpsServer;
using qev::testing::RawResponse;
using qev::testing::TestKeys;
using qev::update::DownloadNotice;
using qev::update::UpdaterOptions;
using Json = nlohmann::json;

// The server's route and the endpoint in `options_for` both use this path and must agree, or the
// check would ask for something the server does not have.
constexpr const char* kManifestPath = "/releases/latest.json";

// Options that let a check against `server` succeed: its own address, the test key and the test
// authority's certificate. The running version 0.2.1 is the one that the manifests below are newer
// than, equal to or older than. The executable is left unset, as only an install needs it, and the
// deadline keeps its default until a test shortens it.
UpdaterOptions options_for(const LoopbackHttpsServer& server) {
  UpdaterOptions options;
  options.endpoints = {server.url(kManifestPath)};
  options.pubkey = TestKeys::get().pubkey_base64;
  options.current_version = qev::config::SemanticVersion::parse("0.2.1").value();
  options.ca_file = TestKeys::get().ca_file;
  options.timeout_seconds = 10;
  return options;
}

// The check tests keep the default signature: a check requires the member to be there but does not
// verify it. Installs get a real one from `TestKeys`.
Json entry(const std::string& url, const std::string& signature = "c2ln") {
  return {{"url", url}, {"signature", signature}};
}

// `platforms` maps a platform's name to its entry. The notes hold non-ASCII text, so a test that
// compares them also shows that UTF-8 survives the transfer and the parsing; they come back as the
// record's `body`, and `pub_date` as its `date`.
Json manifest(const std::string& version, Json platforms) {
  return {{"version", version},
          {"notes", "Sửa lỗi"},
          {"pub_date", "2026-12-01T08:00:00Z"},
          {"platforms", std::move(platforms)}};
}

// One server answers each row in turn on the same path, and the outcome is one of three: a record,
// an empty optional when there is nothing newer, or an error. A row with a non-empty `error`
// expects the failure; otherwise `offered` tells the other two apart.
TEST(UpdaterCheck, AnswersByStatusVersionAndPlatformEntry) {
  LoopbackHttpsServer server;
  const std::string release = server.url("/qev-calendar");
  struct Case {
    const char* name;
    RawResponse answer;
    std::optional<std::string> offered;  // the version of the update record, if any
    std::string error;                   // a part of the error text, when the check fails
  };
  // Versions compare by semantic versioning: 0.2.2-beta.1 is above 0.2.1, 0.2.1-rc.1 is below it,
  // and build metadata does not count, so 0.2.1+7 equals 0.2.1. The offered text still keeps its
  // "+7". The row with only Windows entries and an equal version fails rather than answering
  // "nothing newer", so the platform's entry is looked up before the versions are compared. The
  // 5000 nested brackets are well-formed JSON, yet they are refused with the same message as
  // broken text.
  const Case cases[] = {
      {"204: no update", RawResponse::status_only(204, "No Content"), std::nullopt, ""},
      {"newer", RawResponse::json(manifest("0.2.2", {{"linux-x86_64", entry(release)}}).dump()), "0.2.2", ""},
      {"equal", RawResponse::json(manifest("0.2.1", {{"linux-x86_64", entry(release)}}).dump()), std::nullopt, ""},
      {"older", RawResponse::json(manifest("0.1.9", {{"linux-x86_64", entry(release)}}).dump()), std::nullopt, ""},
      {"pre-release of the next version",
       RawResponse::json(manifest("0.2.2-beta.1", {{"linux-x86_64", entry(release)}}).dump()), "0.2.2-beta.1", ""},
      {"pre-release of the running version",
       RawResponse::json(manifest("0.2.1-rc.1", {{"linux-x86_64", entry(release)}}).dump()), std::nullopt, ""},
      {"build metadata only: the same version",
       RawResponse::json(manifest("0.2.1+7", {{"linux-x86_64", entry(release)}}).dump()), std::nullopt, ""},
      {"build metadata of a newer version",
       RawResponse::json(manifest("0.2.2+7", {{"linux-x86_64", entry(release)}}).dump()), "0.2.2+7", ""},
      {"top-level url and signature",
       RawResponse::json(Json{{"version", "1.0.0"}, {"url", release}, {"signature", "c2ln"}}.dump()), "1.0.0", ""},
      {"only Windows entries, newer",
       RawResponse::json(manifest("0.3.0", {{"windows-x86_64-nsis", entry(release)}}).dump()), std::nullopt,
       "no entry for this platform (linux-x86_64)"},
      {"only Windows entries, equal", RawResponse::json(manifest("0.2.1", {{"windows-x86_64", entry(release)}}).dump()),
       std::nullopt, "no entry for this platform"},
      {"bad JSON", RawResponse::json("{\"version\": \"0.3.0\", "), std::nullopt, "is not JSON"},
      {"nested past any real manifest", RawResponse::json(std::string(5000, '[') + std::string(5000, ']')),
       std::nullopt, "is not JSON"},
      {"not a semantic version", RawResponse::json(manifest("0.3", {{"linux-x86_64", entry(release)}}).dump()),
       std::nullopt, "invalid version"},
      {"entry without a signature", RawResponse::json(manifest("0.3.0", {{"linux-x86_64", {{"url", release}}}}).dump()),
       std::nullopt, "`url` and `signature`"},
      {"only non-2xx answers", RawResponse::status_only(503, "Service Unavailable"), std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.route(kManifestPath, test.answer);
    auto checked = qev::platform::release_transfer().check_for_update(options_for(server));
    if (!test.error.empty()) {
      ASSERT_FALSE(checked.ok());
      // Only a part of the message is compared, because some rows leave out what varies or
      // surrounds it, such as the server's address.
      EXPECT_NE(checked.error().find(test.error), std::string::npos) << checked.error();
      continue;
    }
    ASSERT_TRUE(checked.ok()) << checked.error();
    ASSERT_EQ(checked.value().has_value(), test.offered.has_value());
    // With nothing offered the optional is empty, and the dereference below would be undefined.
    if (!test.offered) continue;
    const auto& record = *checked.value();
    EXPECT_EQ(record.version, *test.offered);
    EXPECT_EQ(record.current_version, "0.2.1");
    EXPECT_EQ(record.entry.url, release);
    // The entry carries the manifest's version along, because the install later compares it with
    // the version that the signature names.
    EXPECT_EQ(record.entry.version, *test.offered);
    // The whole manifest is kept, including members that the record has no field for.
    EXPECT_EQ(record.raw_json, Json::parse(test.answer.body));
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers.at("accept"), "application/json");
}

// An endpoint whose answer cannot be used gives way to the next one; only when none can be used
// does the check fail, with the last endpoint's reason.
TEST(UpdaterCheck, MovesFromAnUnusableAnswerToTheNextEndpoint) {
  LoopbackHttpsServer server;
  // Listens without TLS and offers 9.0.0, so a redirect wrongly followed would show twice: as a
  // version other than 0.3.0 and as a request recorded here.
  LoopbackHttpsServer plain(LoopbackHttpsServer::Transport::plain_http);
  const Json good = manifest("0.3.0", {{"linux-x86_64", entry("https://x/y")}});
  // What a plain-http site would offer, were it asked: a newer version than the good endpoint's.
  plain.route(kManifestPath, RawResponse::json(manifest("9.0.0", {{"linux-x86_64", entry("https://x/y")}}).dump()));
  server.route("/good.json", RawResponse::json(good.dump()));
  auto oversize_announced = RawResponse::json(good.dump());
  // One byte above 1 MiB, 1048577, while the real body is a small valid manifest: the announced
  // size alone must be enough for the refusal.
  oversize_announced.announced = (std::size_t{1} << 20) + 1;
  Json long_notes = good;
  long_notes["notes"] = std::string((std::size_t{3} << 19), 'x');  // 1.5 MiB, above the cap
  auto oversize_chunked = RawResponse::json(long_notes.dump());
  // A chunked body announces no size, so the cap can only take effect by counting the bytes as
  // they arrive.
  oversize_chunked.chunked = true;
  struct Case {
    const char* name;
    RawResponse first;
    std::string error;  // a part of the error text when the first endpoint is the only one
  };
  const Case cases[] = {
      {"500", RawResponse::status_only(500, "Internal Server Error"),
       "Could not fetch a valid release JSON from the remote"},
      {"not JSON", RawResponse::json("not json"), "/first.json is not JSON"},
      {"a size above the cap announced", oversize_announced, "/first.json is larger than 1 MiB"},
      {"a chunked body past the cap", oversize_chunked, "/first.json is larger than 1 MiB"},
      {"no entry for this platform",
       RawResponse::json(manifest("0.3.0", {{"windows-x86_64", entry("https://x/y")}}).dump()),
       "no entry for this platform"},
      {"not a semantic version", RawResponse::json(manifest("0.3", {{"linux-x86_64", entry("https://x/y")}}).dump()),
       "invalid version"},
      {"a redirect to http", RawResponse::redirect(plain.url(kManifestPath)),
       "Refused a redirect to " + plain.url(kManifestPath) + ": updates are fetched only over https"},
  };
  // Each row is tried twice: first with the good endpoint behind the bad one, where the check must
  // succeed, then with the bad one alone, where its own reason must come out.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.route("/first.json", test.first);
    auto options = options_for(server);
    options.endpoints = {server.url("/first.json"), server.url("/good.json")};
    auto checked = qev::platform::release_transfer().check_for_update(options);
    ASSERT_TRUE(checked.ok()) << checked.error();
    ASSERT_TRUE(checked.value().has_value());
    EXPECT_EQ(checked.value()->version, "0.3.0");
    EXPECT_EQ(checked.value()->body, "Sửa lỗi");
    EXPECT_EQ(checked.value()->date, "2026-12-01T08:00:00Z");

    // Removes "/good.json", the last in the list, and leaves "/first.json" as the only endpoint.
    options.endpoints.pop_back();
    auto failed = qev::platform::release_transfer().check_for_update(options);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find(test.error), std::string::npos) << failed.error();
  }
  EXPECT_TRUE(plain.requests().empty()) << "the manifest was asked for over plain http";

  // A redirect that stays on https is followed, and its target's manifest is the answer.
  server.route("/first.json", RawResponse::redirect("/good.json", 301));
  // The redirect names a bare path, which has to be resolved against the endpoint's address before
  // its scheme can be judged.
  auto options = options_for(server);
  options.endpoints = {server.url("/first.json")};
  auto redirected = qev::platform::release_transfer().check_for_update(options);
  ASSERT_TRUE(redirected.ok()) << redirected.error();
  ASSERT_TRUE(redirected.value().has_value());
  EXPECT_EQ(redirected.value()->version, "0.3.0");

  options.endpoints.clear();
  // An empty list is an error of its own, not an answer that there is no update.
  EXPECT_EQ(qev::platform::release_transfer().check_for_update(options).error(),
            "Updater does not have any endpoints set.");
}

// The manifest would offer 9.0.0 to a client that accepted the connection, and `options_for`
// differs only in its `ca_file`, so the failure must come from the certificate.
TEST(UpdaterCheck, RefusesAServerWhoseCertificateNoTrustedAuthoritySigned) {
  LoopbackHttpsServer server;
  server.route(kManifestPath, RawResponse::json(manifest("9.0.0", {{"linux-x86_64", entry("https://x/y")}}).dump()));
  for (const std::string& ca : {TestKeys::get().other_ca_file.string(), std::string()}) {
    SCOPED_TRACE(ca.empty() ? "the system's trust store" : "another authority");
    auto options = options_for(server);
    options.ca_file = ca;
    auto checked = qev::platform::release_transfer().check_for_update(options);
    ASSERT_FALSE(checked.ok());
  }
  // The certificate is checked during the TLS handshake, before a request is sent, so the server
  // must not have recorded one.
  EXPECT_TRUE(server.requests().empty()) << "a request went through an untrusted connection";
}

// The bytes keep coming, each well within the 10 seconds of `timeout_seconds`, so a limit on
// silence would not end this transfer; only the deadline for the whole check does. At one byte
// every 20 ms the manifest's roughly 145 bytes need almost 3 seconds, well past the deadline of 1.
TEST(UpdaterCheck, ATricklingManifestEndsAtTheDeadline) {
  LoopbackHttpsServer server;
  auto trickling = RawResponse::json(manifest("0.3.0", {{"linux-x86_64", entry("https://x/y")}}).dump());
  trickling.trickle = std::chrono::milliseconds(20);
  server.route(kManifestPath, trickling);
  auto options = options_for(server);
  options.deadline = std::chrono::seconds(1);
  auto checked = qev::platform::release_transfer().check_for_update(options);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "The update check did not finish within 1 second");
}

// A downloaded release and the executable it may replace.
class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because `mkdtemp` writes the chosen name over
    // the X's.
    char pattern[] = "/tmp/qev-updater-install-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    executable_ = folder_ / "qev-calendar";
    qev::testing::write_file(executable_, kOldProgram);
    ::chmod(executable_.c_str(), 0755);
    // The literal is split because a hex escape takes as many hex digits as follow it: in
    // "\x7fELF" the E would become part of the escape. These four bytes are the ELF magic number,
    // which gets the file past the check for a Linux executable.
    release_ = std::string(
        "\x7f"
        "ELF",
        4);
    // Makes the release 2004 bytes long, which the limits of 1000 bytes and the changed byte at
    // 1000 below depend on.
    for (int i = 0; i < 2000; ++i) release_ += static_cast<char>('a' + i % 26);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  struct Outcome {
    qev::Status status;
    std::vector<DownloadNotice> notices;
  };
  using Tweak = std::function<void(UpdaterOptions&)>;
  // Runs one download against `server_` and collects its notices. `answer` is served at
  // "/qev-calendar" whatever `path` says; another `path`, such as "/moved", needs a route of its
  // own that leads there. `tweak` runs last, so it can override what was set before it, and the
  // offered version is `kOffered` in each run.
  Outcome install(const RawResponse& answer, const std::string& signature, const Tweak& tweak = {},
                  const std::string& path = "/qev-calendar") {
    server_.route("/qev-calendar", answer);
    auto options = options_for(server_);
    options.executable = executable_;
    if (tweak) tweak(options);
    Outcome outcome;
    outcome.status = qev::platform::release_transfer().download_and_install(
        options, {server_.url(path), signature, kOffered},
        [&](const DownloadNotice& notice) { outcome.notices.push_back(notice); });
    return outcome;
  }
  static RawResponse bytes(std::string body) {
    RawResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.body = std::move(body);
    return response;
  }
  // Lists the names so that a test can show that the folder holds the program and no leftover of a
  // download. The iterator gives no fixed order, which does not matter while one name is expected.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder_)) names.push_back(item.path().filename());
    return names;
  }

  static constexpr const char* kOldProgram = "the running program";
  static constexpr const char* kOffered = "0.2.2";  // the manifest's version, one above the running 0.2.1
  LoopbackHttpsServer server_;
  std::filesystem::path folder_, executable_;
  std::string release_;
};

TEST_F(UpdaterInstall, PutsAVerifiedReleaseInPlaceAndReportsTheDownload) {
  server_.route("/moved", RawResponse::redirect("/qev-calendar", 307));
  struct Case {
    const char* name;
    bool legacy;
    const char* path;
  };
  for (const Case& test :
       {Case{"prehashed signature", false, "/qev-calendar"}, Case{"plain Ed25519 signature", true, "/qev-calendar"},
        Case{"a redirect within https", false, "/moved"}}) {
    SCOPED_TRACE(test.name);
    // The round before has replaced the file, so without this reset a later round could pass
    // without installing a thing.
    qev::testing::write_file(executable_, kOldProgram);
    auto outcome = install(bytes(release_), TestKeys::get().sign(release_, test.legacy), {}, test.path);
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error();
    EXPECT_EQ(qev::testing::read_file(executable_), release_);
    struct stat info {};
    ASSERT_EQ(::stat(executable_.c_str(), &info), 0);
    // `SetUp` gave the old program mode 0755 with `chmod`, which ignores the umask; the installed
    // file must be executable in the same way. The mask drops the file type bits of `st_mode`.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"qev-calendar"});

    // The least there can be is a start, one chunk and a finish.
    ASSERT_GE(outcome.notices.size(), 3u);
    EXPECT_EQ(outcome.notices.front().kind, DownloadNotice::Kind::started);
    EXPECT_EQ(outcome.notices.front().content_length, release_.size());
    EXPECT_EQ(outcome.notices.back().kind, DownloadNotice::Kind::finished);
    std::size_t received = 0;
    // Skips the first and the last notice. How the body is split into chunks is up to the
    // transfer, so only their sum is compared, 2004 bytes.
    for (std::size_t i = 1; i + 1 < outcome.notices.size(); ++i) {
      EXPECT_EQ(outcome.notices[i].kind, DownloadNotice::Kind::progress);
      received += outcome.notices[i].chunk_length;
    }
    EXPECT_EQ(received, release_.size());
  }
  EXPECT_EQ(server_.requests().back().headers.at("accept"), "application/octet-stream");
}

TEST_F(UpdaterInstall, ABodyWithoutAnnouncedSizeStartsWithNoSize) {
  auto answer = bytes(release_);
  // Without an announced size the start notice has an empty `content_length`, and the install must
  // still succeed.
  answer.chunked = true;
  auto outcome = install(answer, TestKeys::get().sign(release_));
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error();
  ASSERT_FALSE(outcome.notices.empty());
  EXPECT_EQ(outcome.notices.front().kind, DownloadNotice::Kind::started);
  EXPECT_FALSE(outcome.notices.front().content_length.has_value());
  EXPECT_EQ(qev::testing::read_file(executable_), release_);
}

// Whatever goes wrong, the old program must stay as it was and nothing may be left beside it. Each
// row changes one thing about an otherwise good install and names a part of the expected message.
TEST_F(UpdaterInstall, NothingIsInstalledFromBytesThatDoNotVerify) {
  std::string flipped = release_;
  // Byte 1000 lies among the letters, so the ELF magic and the length stay right and only the
  // signature can tell the difference.
  flipped[1000] ^= 0x01;
  auto longer = bytes(release_ + "trailing bytes the server did not announce");
  // Announces 1994 bytes of a longer body. A client that stops there holds only the beginning of
  // the genuine release, which the signature does not cover.
  longer.announced = release_.size() - 10;
  const std::string good = TestKeys::get().sign(release_);
  // Swapping the trusted comment must break its own signature.
  std::string swapped_comment = qev::testing::base64([&] {
    gsize size = 0;
    guchar* raw = g_base64_decode(good.c_str(), &size);
    // Copied by length, since the decoded buffer is not a terminated string, and then freed with
    // `g_free`, because GLib hands the buffer over to the caller.
    std::string text(reinterpret_cast<char*>(raw), size);
    g_free(raw);
    // 18 is the length of "qev-calendar 0.2.2". Only this text changes, while the signature over
    // it stays the old one.
    text.replace(text.find("qev-calendar 0.2.2"), 18, "qev-calendar 0.2.3");
    return text;
  }());
  LoopbackHttpsServer plain(LoopbackHttpsServer::Transport::plain_http);
  plain.route("/qev-calendar", bytes(release_));
  auto announced_huge = bytes(release_);
  // 300 MiB is above the cap of 256 MiB, though the body is still 2004 bytes: the announcement
  // alone must be refused.
  announced_huge.announced = std::size_t{300} << 20;
  auto chunked = bytes(release_);
  chunked.chunked = true;
  auto trickling = bytes(release_);
  trickling.trickle = std::chrono::milliseconds(20);  // 40 s for the whole body
  // Lowering the caps to 1000 bytes lets the 2004-byte release exceed them without a huge body.
  const auto limit_release = [](UpdaterOptions& options) { options.max_release_bytes = 1000; };
  const auto limit_legacy = [](UpdaterOptions& options) { options.max_legacy_signed_bytes = 1000; };
  const auto short_deadline = [](UpdaterOptions& options) { options.deadline = std::chrono::seconds(1); };
  // Makes the running version equal to the offered 0.2.2, so a signature that is right in itself
  // is refused for bringing nothing newer.
  const auto running_offered = [](UpdaterOptions& options) {
    options.current_version = qev::config::SemanticVersion::parse(kOffered).value();
  };
  // Signs the genuine release with the right key, so only the trusted comment can be at fault; no
  // value leaves the comment that minisign itself would write.
  const auto signed_as = [&](std::optional<std::string> comment) {
    return TestKeys::get().sign(release_, false, false, std::move(comment));
  };
  struct Case {
    const char* name;
    RawResponse answer;
    std::string signature;
    std::string error;
    Tweak tweak = {};
    bool fetched = true;  // false: refused before the release is asked for
  };
  // The rows with `fetched` false show what is settled from the signature alone: its encoding, its
  // key, its trusted comment and the version named there. The rest needs the server's answer.
  // "just text" carries a valid signature, so its refusal comes from the check for an executable
  // and not from the signature.
  const Case cases[] = {
      {"signed with another key",
       bytes(release_),
       TestKeys::get().sign(release_, false, true),
       "another key",
       {},
       false},
      {"one flipped byte", bytes(flipped), good, "does not verify"},
      {"more bytes than announced", longer, good, "does not verify"},
      {"an empty body", bytes(""), good, "does not verify"},
      {"a swapped trusted comment", bytes(release_), swapped_comment, "trusted comment", {}, false},
      {"a signature that is not Base64", bytes(release_), "not base64 !", "not valid Base64", {}, false},
      // A release the key once signed, served under a manifest that offers a newer one.
      {"an older release",
       bytes(release_),
       signed_as("qev-calendar 0.1.0"),
       "The signature is of version 0.1.0, not of the 0.2.2 that the release manifest offers",
       {},
       false},
      {"the running release", bytes(release_), signed_as("qev-calendar 0.2.1"), "is of version 0.2.1", {}, false},
      {"minisign's own trusted comment",
       bytes(release_),
       signed_as(std::nullopt),
       "The signature's trusted comment names no version: the release manifest offers 0.2.2, whose signature reads "
       "\"qev-calendar 0.2.2\"",
       {},
       false},
      {"a comment of another form", bytes(release_), signed_as("qev 0.2.2"), "names no version", {}, false},
      {"a release no newer than the running one", bytes(release_), good,
       "The signed release 0.2.2 is not newer than the running 0.2.2", running_offered, false},
      {"a signed file that is no program", bytes("just text"), TestKeys::get().sign("just text"),
       "not a Linux executable"},
      {"404", RawResponse::status_only(404, "Not Found"), good, "Download request failed with status: 404 Not Found"},
      {"a redirect to http", RawResponse::redirect(plain.url("/qev-calendar")), good,
       "Refused a redirect to " + plain.url("/qev-calendar") + ": updates are fetched only over https"},
      {"a size above the cap announced", announced_huge, good, "The release is larger than 256 MiB"},
      {"a chunked body past the cap", chunked, good, "The release is larger than 1000 bytes", limit_release},
      {"a legacy signature on a file past its cap", bytes(release_), TestKeys::get().sign(release_, true),
       "larger than 1000 bytes, the most taken with a legacy minisign signature", limit_legacy},
      {"a body that trickles past the deadline", trickling, good, "The download did not finish within 1 second",
       short_deadline},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The server's list grows over the rows, so only the count before and after tells whether this
    // row sent a request.
    const auto asked_before = server_.requests().size();
    auto outcome = install(test.answer, test.signature, test.tweak);
    ASSERT_FALSE(outcome.status.ok());
    if (!test.fetched) {
      EXPECT_EQ(server_.requests().size(), asked_before);
    }
    EXPECT_NE(outcome.status.error().find(test.error), std::string::npos) << outcome.status.error();
    EXPECT_EQ(qev::testing::read_file(executable_), kOldProgram);
    // A download that was begun and then refused must not leave a partial file behind.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"qev-calendar"});
  }
  EXPECT_TRUE(plain.requests().empty()) << "the release was fetched over plain http";
  // A release address that is not https is refused before anything is asked of it.
  plain.route("/qev-calendar", bytes(release_));
  server_.route("/qev-calendar", bytes(release_));
  auto options = options_for(server_);
  options.executable = executable_;
  // The signature and the offered version are good, so only the address can be the reason. Here
  // the entry itself names http, which gives another message than a redirect to http does.
  EXPECT_EQ(qev::platform::release_transfer()
                .download_and_install(options, {plain.url("/qev-calendar"), good, kOffered}, [](const auto&) {})
                .error(),
            "Refused " + plain.url("/qev-calendar") + ": updates are fetched only over https");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(qev::testing::read_file(executable_), kOldProgram);

  // An empty body has no chunk to report: only the finish.
  auto empty = install(bytes(""), good);
  // Even the start notice is missing here, so a receiver cannot rely on a start before each
  // finish. The signature then fails over the empty body, as in the row above.
  ASSERT_EQ(empty.notices.size(), 1u);
  EXPECT_EQ(empty.notices[0].kind, DownloadNotice::Kind::finished);
}

TEST_F(UpdaterInstall, AFolderThatCannotBeWrittenPointsToThePackageManager) {
  // sysfs refuses new files to every user, root included, as a system package's folder would.
  executable_ = "/sys/qev-calendar";
  // The release and its signature are good, so the refusal can only come from the folder.
  // `TearDown` removes `folder_`, which this test leaves unchanged, and so does not touch "/sys".
  auto outcome = install(bytes(release_), TestKeys::get().sign(release_));
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_NE(outcome.status.error().find("trình quản lý gói"), std::string::npos) << outcome.status.error();
}

TEST(UpdaterKey, TheBuildKeyAndBrokenKeysAreReadAsTheyAre) {
  EXPECT_TRUE(qev::update::parse_minisign_public_key(TestKeys::get().pubkey_base64).ok());
  // Three ways to be broken: text that is not Base64, Base64 whose second line is not a key, and
  // Base64 of a single line with no second one to read.
  for (const std::string& broken :
       {std::string("not base64 !"), qev::testing::base64("untrusted comment: x\nnot a key\n"),
        qev::testing::base64("just one line")}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(qev::update::parse_minisign_public_key(broken).ok());
  }
}

}  // namespace
