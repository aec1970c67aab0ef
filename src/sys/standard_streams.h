// The state of the process's standard streams at start-up.
#ifndef TARNWICK_SYS_STANDARD_STREAMS_H_
#define TARNWICK_SYS_STANDARD_STREAMS_H_

namespace tarnwick::sys {

// Makes the start-up state of the standard streams safe, before any file is
// opened: a standard descriptor (0, 1 or 2) that the process was started
// without is opened on /dev/null, so that no file the program opens later takes
// its number and receives text meant for the terminal; and SIGPIPE is ignored,
// so that a reader that goes away (`| head`) makes writes fail with EPIPE, which
// the outputs take as text discarded, instead of ending the run half-way.
// Children get SIGPIPE's default action back (sys/subprocess.h).
void PrepareStandardStreams();

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_STANDARD_STREAMS_H_
