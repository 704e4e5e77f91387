// Test helper: writes how it received the signals that end the runner and
// SIGCHLD, "INT default TERM default HUP default PIPE default XFSZ default
// CHLD default", each as default, ignored, caught or held.
#include <signal.h>
#include <stdio.h>

int main() {
  const struct {
    int sig;
    const char *name;
  } sigs[6] = {{SIGINT, "INT"},   {SIGTERM, "TERM"}, {SIGHUP, "HUP"},
               {SIGPIPE, "PIPE"}, {SIGXFSZ, "XFSZ"}, {SIGCHLD, "CHLD"}};
  sigset_t held;
  sigprocmask(SIG_BLOCK, nullptr, &held);
  for (int i = 0; i < 6; i++) {
    struct sigaction sa;
    sigaction(sigs[i].sig, nullptr, &sa);
    const char *how = sigismember(&held, sigs[i].sig) ? "held"
                      : sa.sa_handler == SIG_IGN      ? "ignored"
                      : sa.sa_handler == SIG_DFL      ? "default"
                                                      : "caught";
    printf("%s%s %s", i ? " " : "", sigs[i].name, how);
  }
  printf("\n");
  return 0;
}
