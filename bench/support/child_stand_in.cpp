#include "support/child_stand_in.h"

#include <unistd.h>

namespace marlowen::bench {

int StartChildStandIn(const standin::MarketplaceOptions& options) {
  int toParent[2];
  int fromParent[2];
  if (pipe(toParent) != 0 || pipe(fromParent) != 0) return 0;
  if (fork() == 0) {
    close(toParent[0]);
    close(fromParent[1]);
    standin::MarketplaceServer server(options);
    int port = server.Start("127.0.0.1", 0) ? server.Port() : 0;
    (void)!write(toParent[1], &port, sizeof port);
    // The parent never writes: the read ends when the parent's end closes with it.
    char byte;
    while (read(fromParent[0], &byte, 1) > 0) {
    }
    server.Stop();
    _exit(0);
  }
  close(toParent[1]);
  close(fromParent[0]);  // the write end stays open until this process ends
  int port = 0;
  if (read(toParent[0], &port, sizeof port) != sizeof port) return 0;
  return port;
}

}  // namespace marlowen::bench
