// Forced ahead of every source of the layers that must build on Windows as they are
// (text/, crm/, journal/, sheets/): a call that only a POSIX system offers stops the build there.
// Such a call belongs behind platform/, which has a counterpart for each system.
//
// The standard library and the POSIX headers come first, so that their own declarations of
// these names are not refused; any later use of one is, a member named `open` included
// (std::fstream's constructor opens as well).
#include <bits/stdc++.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A library header that names such a call in a macro of its own, for its own use.
#if __has_include(<xlsxwriter.h>)
#include <xlsxwriter.h>
#endif

// unistd.h and its neighbours
#pragma GCC poison fork vfork pipe pipe2 getuid geteuid getgid getegid getppid setsid sysconf
#pragma GCC poison readlink symlink linkat unlinkat fsync fdatasync ftruncate usleep alarm
#pragma GCC poison chown fchown lchown getlogin ttyname faccessat fchdir execv execvp execve
// files: Windows opens and makes them with other calls and other flags
#pragma GCC poison open openat fcntl fchmod lstat fstatat mkdir mkfifo mkstemp mkdtemp realpath
// threads, users, time, signals, memory
#pragma GCC poison pthread_self pthread_create pthread_join pthread_detach pthread_setname_np
#pragma GCC poison pthread_sigmask pthread_kill getpwuid getpwnam getpwuid_r
#pragma GCC poison localtime_r gmtime_r timegm clock_gettime nanosleep sigaction kill
#pragma GCC poison dlopen dlsym mmap munmap poll
// C library extensions Windows' C library lacks
#pragma GCC poison memmem strcasecmp strncasecmp strndup setenv unsetenv strerror_r
