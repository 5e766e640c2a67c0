// cpp-httplib as every part of the logger includes it: one set of options for all, since its
// functions are inline and two translation units that saw different options would break the
// one-definition rule.
#pragma once

// poll() rather than select(): any number of connections and any descriptor number (select() cannot
// take one of 1024 or more, which a logger with many devices has), and WSAPoll on Windows.
#define CPPHTTPLIB_USE_POLL
// Room for a burst of connections: the exporter's gate takes them off the queue at once.
#define CPPHTTPLIB_LISTEN_BACKLOG 511
#include <httplib.h>
