// The updater service's side of the page: its answers, its refusals and the notices of a download,
// over a fake HTTPS transfer (the platform's own transfer is tested in updater_test.cpp).

#include "update/updater_service.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_platform.hpp"

namespace {

using qev::Result;
using qev::Status;
using qev::update::DownloadNotice;
using qev::update::NoticeSink;
using qev::update::ReleaseEntry;
using qev::update::UpdateRecord;
using qev::update::UpdaterOptions;
using json = nlohmann::json;
using Kind = DownloadNotice::Kind;

// The values are given by position: the offered version comes first and the running one second,
// and swapping the two texts would still compile. The release entry comes last; the check test
// below expects an answer without its address or signature, so those stay on the service's side.
UpdateRecord newer_release() {
  return {"1.2.0",
          "1.0.0",
          "2024-05-01T10:00:00Z",
          "Fixes",
          {{"version", "1.2.0"}},
          ReleaseEntry{"https://releases.example.org/qev-calendar", "c2lnbmF0dXJl", "1.2.0"}};
}

// How a page would see an answer, so that a table can name it in one text.
std::string shown(const Result<json>& answer) {
  // `json` keeps its keys sorted, so `dump()` gives one text for equal objects, whatever order
  // they were written in. An answer of null reads "resolved null".
  return answer ? "resolved " + answer.value().dump() : "rejected " + answer.error();
}

// A call goes from the test through `service_` to the two lambdas of `fake_transfer`, which run on
// a worker thread and record what they get; the answer comes back through the fake app. Each test
// sets `check_answer`, `notices` or `install_outcome` before the call that uses them, since the
// worker reads them without a lock.
class UpdaterService : public ::testing::Test {
 protected:
  // The service is already built when this body runs, without the configuration: it is handed
  // `app_` with each call, so a test may still change the configuration between calls. Version
  // 1.0.0 comes back in the user agent that the first test expects.
  UpdaterService() {
    app_->generated.config = qev::config::build_app_configuration();
    app_->generated.package.version = qev::config::SemanticVersion::parse("1.0.0").value();
  }
  // A destructor's body runs before the members are destroyed, so the queue is cleared while the
  // service and the window still exist.
  ~UpdaterService() override { app_->clear_posted(); }

  // The service's answer to a call from the page of `window`, once the main loop has run what the
  // call handed it.
  Result<json> call(const std::string& command, json args, qev::platform::Window* window) {
    // When no answer comes, `value_or` turns the empty result into an error, so the test fails on
    // the text "rejected <unanswered>" instead of reading a missing value.
    return qev::testing::call_service(service_, app_, command, std::move(args), window, std::chrono::seconds(5))
        .value_or(qev::fail("<unanswered>"));
  }
  Result<json> check() { return call("check", json::object(), &settings_); }

  // What the fake transfer answers, and what it was handed. It runs on the service's worker
  // threads; the test reads these only once that thread has posted to the main loop.
  Result<std::optional<UpdateRecord>> check_answer = std::optional<UpdateRecord>(newer_release());
  std::vector<DownloadNotice> notices;  // sent by the download, in order
  // A default `Status` is a success: the `Verified` row below leaves its outcome as `{}` and
  // expects the exit.
  Status install_outcome;
  std::vector<UpdaterOptions> checked_with;
  std::vector<ReleaseEntry> downloaded;

  // The order of these three matters: the window comes from `app_`, which must exist first, and
  // `service_`, declared last, is destroyed first, before the vectors that its lambdas write
  // through `this`.
  std::shared_ptr<qev::testing::FakeApp> app_ = std::make_shared<qev::testing::FakeApp>();
  qev::testing::FakeWindow& settings_ = app_->add_window("settings");
  qev::platform::PluginService service_ = qev::update::updater_service(fake_transfer());

 private:
  qev::update::ReleaseTransfer fake_transfer() {
    auto checking = [this](const UpdaterOptions& options) {
      checked_with.push_back(options);
      return check_answer;
    };
    auto downloading = [this](const UpdaterOptions&, const ReleaseEntry& entry, const NoticeSink& notify) {
      downloaded.push_back(entry);
      // The notices are passed on before the outcome is returned, so the service has been given
      // each of them when it learns how the install ended.
      for (const auto& notice : notices) notify(notice);
      return install_outcome;
    };
    return {checking, downloading};
  }
};

TEST_F(UpdaterService, CheckAnswersTheRecordUnderAFreshHandleAndHandsTheTransferTheConfiguredUpdater) {
  const json record = {{"rid", 1},           {"currentVersion", "1.0.0"},
                       {"version", "1.2.0"}, {"date", "2024-05-01T10:00:00Z"},
                       {"body", "Fixes"},    {"rawJson", {{"version", "1.2.0"}}}};
  EXPECT_EQ(shown(check()), "resolved " + record.dump());
  const auto again = check();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value()["rid"], 2);

  // Read from the same configuration with the program's own reader, so the test holds no copy of
  // the endpoints or the key.
  const auto settings = qev::config::read_updater_settings(app_->generated.config.plugins["updater"]).value();
  ASSERT_EQ(checked_with.size(), 2u);
  EXPECT_EQ(checked_with[0].endpoints, settings.endpoints);
  EXPECT_EQ(checked_with[0].pubkey, settings.pubkey);
  EXPECT_EQ(checked_with[0].user_agent, "qev-dovuzova-updater/1.0.0");
  // The path depends on where the test binary lies, so only its presence is checked.
  EXPECT_FALSE(checked_with[0].executable.empty());
}

TEST_F(UpdaterService, ACheckWithoutANewerReleaseOrThatFailedLeavesNothingToDownload) {
  const struct {
    Result<std::optional<UpdateRecord>> transfer_answer;
    std::string answer;
  } cases[] = {
      {std::optional<UpdateRecord>(), "resolved null"},
      {qev::fail("Could not fetch a valid release JSON from the remote"),
       "rejected Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.answer);
    check_answer = each.transfer_answer;
    EXPECT_EQ(shown(check()), each.answer);
    // Handle 1 is what a first stored record would get, as the test above shows, so this refusal
    // means that neither row left a record behind.
    EXPECT_EQ(shown(call("download_and_install", {{"rid", 1}, {"channel", "c"}}, &settings_)),
              "rejected no checked update has this handle");
  }
  EXPECT_TRUE(downloaded.empty());
}

TEST_F(UpdaterService, RefusesCallsItCannotServeAndDownloadsNothing) {
  ASSERT_TRUE(check());  // handle 1
  const std::string no_rid = "rejected download_and_install needs the number `rid` of a checked update";
  const std::string no_channel = "rejected download_and_install needs the text `channel` for its notices";
  // The rows also fix the order of the checks: with null arguments both members are missing and
  // the answer names `rid`; with a good `rid` it names `channel`. Neither the text "1" nor 1.5
  // passes as a handle. Handle 1 exists, so rows that use it are refused for the reason they name,
  // while handle 2 was not given out.
  const struct {
    std::string command;
    json args;
    bool from_window;
    std::string answer;
  } cases[] = {
      {"download_and_install", nullptr, true, no_rid},
      {"download_and_install", {{"channel", "c"}}, true, no_rid},
      {"download_and_install", {{"rid", "1"}, {"channel", "c"}}, true, no_rid},
      {"download_and_install", {{"rid", 1.5}, {"channel", "c"}}, true, no_rid},
      {"download_and_install", {{"rid", 1}}, true, no_channel},
      {"download_and_install", {{"rid", 1}, {"channel", 7}}, true, no_channel},
      {"download_and_install", {{"rid", 2}, {"channel", "c"}}, true, "rejected no checked update has this handle"},
      {"download_and_install",
       {{"rid", 1}, {"channel", "c"}},
       false,
       "rejected download_and_install needs a calling window"},
      {"install", json::object(), true, "rejected plugin:updater|install is not available in this program"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.command + " " + each.args.dump());
    EXPECT_EQ(shown(call(each.command, each.args, each.from_window ? &settings_ : nullptr)), each.answer);
  }
  EXPECT_TRUE(downloaded.empty());
  EXPECT_TRUE(app_->exit_requests().empty());
}

TEST_F(UpdaterService, AnUpdaterSectionThatCannotBeReadRefusesEveryCall) {
  const struct {
    nlohmann::ordered_json plugins;
    std::string answer;
  } cases[] = {
      {nlohmann::ordered_json::object(), "rejected Updater does not have any endpoints set."},
      {{{"updater", {{"pubkey", "k"}, {"endpoints", {"http://example.org/latest.json"}}}}},
       "rejected The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.answer);
    app_->generated.config.plugins = each.plugins;
    EXPECT_EQ(shown(check()), each.answer);
    // No check has succeeded here, yet the answer is the configuration's error and not the one for
    // an unknown handle: the section is read before the handle is looked up.
    EXPECT_EQ(shown(call("download_and_install", {{"rid", 1}, {"channel", "c"}}, &settings_)), each.answer);
  }
  EXPECT_TRUE(checked_with.empty());
}

// One run of the fake download: what the transfer reports and returns, against what the page and
// the program must then see. The length of `events` is also the number of posts the test waits
// for, so merged progress counts once.
struct DownloadCase {
  std::string name;
  std::vector<DownloadNotice> notices;
  Status outcome;
  std::vector<json> events;  // on the page's channel, in order
  std::vector<int> exits;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const DownloadCase& row, std::ostream* out) { *out << row.name; }

class UpdaterDownload : public UpdaterService, public ::testing::WithParamInterface<DownloadCase> {};

// Every notice and the outcome reach the calling page alone, on its channel, in the order they
// happened; only a verified install ends the program.
TEST_P(UpdaterDownload, NoticesReachTheCallingPageInOrder) {
  const DownloadCase& row = GetParam();
  ASSERT_TRUE(check());
  notices = row.notices;
  install_outcome = row.outcome;

  // Counted before the call, because the worker may post its first notice before the call returns.
  const std::size_t posted = app_->posted_count();
  // Answered once the download has started, before any notice.
  EXPECT_EQ(shown(call("download_and_install", {{"rid", 1}, {"channel", "update-progress"}}, &settings_)),
            "resolved null");
  ASSERT_TRUE(app_->wait_for_posts(posted + row.events.size()));
  // An exit is not among the events counted above, so it has its own wait; without it the exit
  // requests could be compared too early.
  if (!row.exits.empty()) {
    ASSERT_TRUE(app_->wait_for_exit());
  }
  app_->run_posted();

  std::vector<json> events;
  for (const auto& event : app_->events) {
    EXPECT_EQ(event.label, "settings");
    EXPECT_EQ(event.event, "update-progress");
    events.push_back(event.payload);
  }
  EXPECT_EQ(events, row.events);
  EXPECT_EQ(app_->exit_requests(), row.exits);
  ASSERT_EQ(downloaded.size(), 1u);
  // The page sent only a handle and a channel, so the address and the signature must come from the
  // record that the check stored.
  EXPECT_EQ(downloaded[0].url, newer_release().entry.url);
  EXPECT_EQ(downloaded[0].signature, newer_release().entry.signature);
}

const json kStarted = {{"event", "Started"}, {"data", {{"contentLength", 10}}}};
const std::string kNotSigned = "The signature does not verify: the download is not the signed release";
const json kFinished = {{"event", "Finished"}};
json progress(std::size_t bytes) { return {{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}}; }
json failed(const std::string& message) { return {{"event", "Failed"}, {"data", {{"message", message}}}}; }

// `Finished` says that the bytes have arrived, not that they are genuine: the last row has
// `Finished`, then `Failed`, and no exit. A download refused at once sends `Failed` alone, and one
// of unknown size starts with a null `contentLength`. In the first row chunks of 3 and 4 bytes
// become one event of 7. The row names become part of the test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpdaterDownload,
    ::testing::Values(
        // The page had drawn none of the progress yet, so the second chunk's bytes join the first's.
        DownloadCase{"Verified",
                     {{Kind::started, 10, 0},
                      {Kind::progress, std::nullopt, 3},
                      {Kind::progress, std::nullopt, 4},
                      {Kind::finished, std::nullopt, 0}},
                     {},
                     {kStarted, progress(7), kFinished},
                     {0}},
        DownloadCase{"BrokenOff",
                     {{Kind::started, std::nullopt, 0}, {Kind::progress, std::nullopt, 5}},
                     qev::fail("the download broke off: Connection reset"),
                     {{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}},
                      progress(5),
                      failed("the download broke off: Connection reset")},
                     {}},
        DownloadCase{"Refused",
                     {},
                     qev::fail("Download request failed with status: 404 Not Found"),
                     {failed("Download request failed with status: 404 Not Found")},
                     {}},
        // The whole body arrived, and then its signature did not verify.
        DownloadCase{"NotTheSignedRelease",
                     {{Kind::started, 10, 0}, {Kind::progress, std::nullopt, 10}, {Kind::finished, std::nullopt, 0}},
                     qev::fail(kNotSigned),
                     {kStarted, progress(10), kFinished, failed(kNotSigned)},
                     {}}),
    [](const ::testing::TestParamInfo<DownloadCase>& each) { return each.param.name; });

}  // namespace
