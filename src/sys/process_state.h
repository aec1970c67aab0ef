// The state a process inherits from whoever started it, made sound at start-up.
#ifndef TARNWICK_SYS_PROCESS_STATE_H_
#define TARNWICK_SYS_PROCESS_STATE_H_

namespace tarnwick::sys {

// Makes the inherited state of the process safe, before any file is opened or
// any child started:
//   - a standard descriptor (0, 1 or 2) that the process was started without is
//     opened on /dev/null, so that no file the program opens later takes its
//     number and receives text meant for the terminal;
//   - SIGPIPE is ignored, so that a reader that goes away (`| head`) makes
//     writes fail with EPIPE, which the outputs take as text discarded, instead
//     of ending the run half-way (children get its default action back,
//     sys/subprocess.h);
//   - SIGCHLD gets its default action, so that a parent that ignored it (which
//     makes the kernel reap children unasked) cannot make waiting for `git` fail.
void PrepareProcessState();

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_PROCESS_STATE_H_
