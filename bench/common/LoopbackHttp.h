// Plain-socket HTTP client pieces the network benchmarks share: no library in the measured path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::bench {

// A TCP connection to 127.0.0.1:port with Nagle off and a 5 s receive limit; -1 on failure.
int Dial(uint16_t port);

// Sends one keep-alive request and reads its whole answer into buffer; false unless it is a 200
// with a Content-Length.
bool KeepAliveGet(int fd, const std::string& request, std::string& buffer);

// The p-th percentile (0..1) of nanosecond samples, in milliseconds; reorders the samples.
double PercentileMs(std::vector<int64_t>& samples, double p);

}  // namespace zel::bench
