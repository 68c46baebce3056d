"""The widget under a wall clock that jumps ahead or steps back while the monotonic clock runs on, as
after a night of suspend or a step of the clock: the program runs under libfaketime, whose fake time the
test moves, and no event reaches the page meanwhile."""

import datetime
import json
import os
import tempfile
import time
import unittest

from harness import FakeClock, QevApp, wait_until
from test_notifications import NotificationServer, reminder_note

DAY = datetime.date(2025, 6, 10)
HOUR = datetime.timedelta(hours=1)
# What the card and the reminders may take to catch up with the wall clock.
CATCH_UP_S = 30.0
# A moment read off the program's clock is late by up to a second (faketime reads its file again once a
# second) and rounded to a second.
CLOCK_SKEW = datetime.timedelta(seconds=2)


def at(day, hours, minutes, seconds=0):
    return datetime.datetime.combine(day, datetime.time(hours, minutes, seconds))


def holds_for(predicate, seconds, message):
    """Fails as soon as `predicate` is false within the next `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            raise AssertionError(message)
        time.sleep(0.2)


class AWallClockThatMoves(unittest.TestCase):
    def start(self, moment, notes):
        server = NotificationServer()
        self.addCleanup(server.close)
        clock = FakeClock(moment)
        self.addCleanup(clock.close)
        app = QevApp(env=clock.env, data={"notes.json": json.dumps({"notes": notes})})
        self.addCleanup(app.close)
        try:
            app.wait_for_widget("main")
        except (AssertionError, TimeoutError) as error:
            # A program that hangs under the fake clock says no more than a timeout: its own words do.
            raise AssertionError(f"the widget did not come up under the fake clock: {app.stderr_text()}") from error
        # The pages run in the web process, a child of the program: on the same fake clock.
        page_now = datetime.datetime.fromtimestamp(app.eval("main", "return Date.now()") / 1000)
        self.assertLess(abs(page_now - clock.now()), CLOCK_SKEW * 2)
        return app, server, clock

    @staticmethod
    def raised(server):
        return [shown["summary"].removeprefix("QEV Dovuzova - ") for shown in server.shown()]

    @staticmethod
    def day_shown(app):
        return app.eval("main", "return document.querySelector('#app .day-number')?.textContent ?? null")

    def wait_raised(self, server, clock, titles, timeout):
        """Waits until the reminders raised are `titles`; answers the program's time just then."""
        try:
            wait_until(lambda: self.raised(server) == titles, timeout=timeout, interval=0.2)
        except AssertionError:
            self.fail(f"raised {self.raised(server)} where {titles} were awaited")
        return clock.now()

    def test_a_day_ahead_the_card_and_the_reminders_catch_up_with_no_event(self):
        next_day = DAY + datetime.timedelta(days=1)
        app, server, clock = self.start(at(DAY, 12, 0), [reminder_note("midnight", "Nửa đêm", next_day, "00:00"),
                                                         reminder_note("later", "Sau đó", next_day, "12:03")])
        self.assertEqual(self.day_shown(app), "10")

        clock.set(at(next_day, 12, 1))
        deadline = time.monotonic() + CATCH_UP_S
        wait_until(lambda: self.day_shown(app) == "11", timeout=CATCH_UP_S, interval=0.2, message="the new day")
        self.wait_raised(server, clock, ["Nửa đêm"], deadline - time.monotonic())
        moment = self.wait_raised(server, clock, ["Nửa đêm", "Sau đó"], 3 * 60)
        self.assertGreaterEqual(moment, at(next_day, 12, 3) - CLOCK_SKEW)
        self.assertLess(moment, at(next_day, 12, 3) + datetime.timedelta(seconds=CATCH_UP_S))
        holds_for(lambda: len(server.shown()) == 2, 12, "a reminder raised again")

    def test_an_hour_back_no_reminder_comes_early_and_each_comes_at_its_time(self):
        # `soon` is a minute ahead at the start; `before` is on the day before, missed at the start and so
        # dropped, until the step back brings it two minutes ahead.
        app, server, clock = self.start(at(DAY, 0, 30), [reminder_note("soon", "Sắp tới", DAY, "00:31"),
                                                         reminder_note("before", "Hôm trước", DAY - datetime.timedelta(days=1),
                                                                       "23:32")])
        self.assertEqual(self.raised(server), [])
        # When the timer of `soon` falls due by the monotonic clock.
        soon_by_timer = time.monotonic() + (at(DAY, 0, 31) - clock.now()).total_seconds()

        clock.set(clock.now() - HOUR)
        moment = self.wait_raised(server, clock, ["Hôm trước"], 3 * 60)
        self.assertGreater(time.monotonic(), soon_by_timer + 10)
        self.assertGreaterEqual(moment, at(DAY - datetime.timedelta(days=1), 23, 32) - CLOCK_SKEW)

        # The clock set right again: `soon` comes at its minute.
        clock.set(at(DAY, 0, 30, 40))
        moment = self.wait_raised(server, clock, ["Hôm trước", "Sắp tới"], 60)
        self.assertGreaterEqual(moment, at(DAY, 0, 31) - CLOCK_SKEW)
        self.assertLess(moment, at(DAY, 0, 31) + datetime.timedelta(seconds=CATCH_UP_S))
        holds_for(lambda: len(server.shown()) == 2, 12, "a reminder raised again")


if __name__ == "__main__":
    unittest.main()
