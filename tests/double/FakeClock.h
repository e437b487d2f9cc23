#ifndef TOLVANE_TESTS_FAKECLOCK_H
#define TOLVANE_TESTS_FAKECLOCK_H

// A wall clock that tests set by hand. Linking FakeClock.cpp replaces the C library's clock
// reading, so getMilliCount and getMilliSpan see exactly the time set here, and the system's
// sleep, so that sleepMillis returns at once, having moved this clock on by the time asked for.

namespace fakeClock {

// Sets the clock to whole seconds plus milliseconds (0 to 999).
void set(long long seconds, unsigned millis);

// Sets the clock so that getMilliCount reads count (0 to 1048575999).
void setCount(int count);

// Moves the clock forward by ms milliseconds.
void advance(long long ms);

// How many times the clock has been read since the last set or resetReadings.
int readings();
void resetReadings();

// How many sleeps, and how many milliseconds of them, since the last set or resetReadings.
int sleeps();
long long sleptMs();

}  // namespace fakeClock

#endif
