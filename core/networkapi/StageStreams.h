#pragma once

namespace kx::data {
class NetworkAPI_v1_Action;
}  // namespace kx::data

// The stage update streams: one monitor per kind for the whole process, made by the first
// request of that kind and kept in the monitor registry until it is cleared.
namespace ipc_v1::stage {

// `reply` is the finished answer of the creating request: the monitor's first built update.
void EnsureLayoutMapMonitor(const kx::data::NetworkAPI_v1_Action& reply);
void EnsureMessageMonitor();
void EnsureScreensMonitor();
void EnsureLayoutsMonitor();

}  // namespace ipc_v1::stage
