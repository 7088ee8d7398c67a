/*
 * Wraps an Asio io_context and steady_timer behind standard C++ types; the methods are thin calls
 * into Asio, and handlers run in whichever thread calls Run or Poll.
 */
#include "platform/asio/IoLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zel::netio {

IoLoop::IoLoop() : io_(std::make_unique<boost::asio::io_context>()) {}

IoLoop::~IoLoop() = default;

void IoLoop::Post(std::function<void()> task) {
    boost::asio::post(*io_, std::move(task));
}

void IoLoop::Run() {
    io_->run();
}

void IoLoop::Poll() {
    io_->poll();
}

void IoLoop::Stop() {
    io_->stop();
}

void IoLoop::Restart() {
    io_->restart();
}

// The guard is handed out as void; make_shared remembers its real type, so the last release still
// runs the guard's destructor.
std::shared_ptr<void> IoLoop::HoldWork() {
    return std::make_shared<
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        io_->get_executor());
}

boost::asio::io_context& IoLoop::Context() {
    return *io_;
}

struct IoTimer::Impl {
    explicit Impl(IoLoop& loop) : timer(loop.Context()) {}
    boost::asio::steady_timer timer;
};

IoTimer::IoTimer(IoLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

IoTimer::~IoTimer() = default;

void IoTimer::Wait(std::chrono::milliseconds delay, std::function<void(bool fired)> done) {
    impl_->timer.expires_after(delay);
    // A cancelled wait still reaches done, with an error code, hence fired is false.
    impl_->timer.async_wait(
        [done = std::move(done)](const boost::system::error_code& ec) { done(!ec); });
}

void IoTimer::Cancel() {
    impl_->timer.cancel();
}

}  // namespace zel::netio
