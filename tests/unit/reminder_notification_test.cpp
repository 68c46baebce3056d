/*
 * Checks what a reminder hands to the notification service and which status comes back. The tests
 * go through one helper that turns the callback into a return value, and the successful ones then
 * read what the fake notifier recorded, in the order shown. A title made of white space alone
 * gives way to the configured product name, or to a built-in one when that is empty; other titles
 * and the body pass through unchanged.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "notes/reminder_notification.hpp"

namespace {

// The answer of one notification, sent at once by the fake's server.
qev::Status show_reminder_notification(qev::testing::FakeApp& app, const std::string& title, const std::string& body) {
  std::optional<qev::Status> answer;
  qev::notes::show_reminder_notification(app, title, body, [&](qev::Status status) { answer = std::move(status); });
  // Tests that a callback came, not that it brought success: a failed status is still an answer,
  // as the last test here needs.
  EXPECT_TRUE(answer) << "no answer";
  return answer ? *answer : qev::Status(qev::fail("no answer"));
}

TEST(ReminderNotification, BlankTitlesGiveTheProductNameOthersStayAsGiven) {
  struct Case {
    const char* title;
    const char* summary;
  };
  const Case cases[] = {
      {"", "QEV Dovuzova"},
      {"   ", "QEV Dovuzova"},
      {"\t\n\v\f\r", "QEV Dovuzova"},
      {"\u00A0\u3000\u2028\u2003\u0085", "QEV Dovuzova"},  // white space beyond ASCII
      {" Sinh nhật ", " Sinh nhật "},                      // the blanks around a word are kept
      {"\u200B", "\u200B"},                                // a zero-width space is not white space
      {"QEV Dovuzova - 🎂 Sinh nhật mẹ", "QEV Dovuzova - 🎂 Sinh nhật mẹ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    qev::testing::FakeApp app;
    ASSERT_TRUE(show_reminder_notification(app, c.title, "Sự kiện: 10/03/2025"));
    ASSERT_EQ(app.notifier.shown.size(), 1u);
    EXPECT_EQ(app.notifier.shown[0].summary, c.summary);
  }
}

TEST(ReminderNotification, BlankTitleFallsBackToTheConfiguredProductName) {
  qev::testing::FakeApp app;
  app.product = "Lịch QEV";
  ASSERT_TRUE(show_reminder_notification(app, " ", ""));
  // The same app with its name emptied: the name is looked up for each notification, so the second
  // one no longer shows the first name.
  app.product = "";
  ASSERT_TRUE(show_reminder_notification(app, " ", ""));
  ASSERT_EQ(app.notifier.shown.size(), 2u);
  EXPECT_EQ(app.notifier.shown[0].summary, "Lịch QEV");
  EXPECT_EQ(app.notifier.shown[1].summary, "QEV Dovuzova");
}

TEST(ReminderNotification, ShowsTheBodyAsGivenUnderTheProgramsIdentity) {
  qev::testing::FakeApp app;
  // Line breaks, markup characters and the blank at the end must arrive as written: nothing here
  // is escaped or trimmed.
  const std::string body = "Sự kiện: 10/03/2025\nNhắc trước: 3 ngày\nNội dung: <b>quà</b> & hoa ";
  ASSERT_TRUE(show_reminder_notification(app, "QEV Dovuzova - Sinh nhật", body));
  ASSERT_TRUE(show_reminder_notification(app, "QEV Dovuzova - Họp", ""));
  ASSERT_EQ(app.notifier.shown.size(), 2u);
  const auto& shown = app.notifier.shown[0];
  EXPECT_EQ(shown.body, body);
  EXPECT_EQ(shown.app_name, "QEV Dovuzova");
  EXPECT_EQ(shown.icon_name, "com.qev.dovuzova");
  EXPECT_EQ(shown.desktop_entry, "com.qev.dovuzova");
  EXPECT_TRUE(shown.silent);
  EXPECT_EQ(app.notifier.shown[1].body, "");
}

TEST(ReminderNotification, AFailureAnswersTheNotificationSystemsText) {
  qev::testing::FakeApp app;
  app.notifier.error = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no notification server";
  auto status = show_reminder_notification(app, "QEV Dovuzova - Họp", "");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no notification server");
}

}  // namespace
