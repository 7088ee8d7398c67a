/*
 * Gives each started body a stop source of its own. Destruction and move assignment request stop
 * before they join, so both wait until the body has returned.
 */
#include "common/StoppableThread.h"

#include <system_error>

namespace common {

void StoppableThread::Start(std::unique_ptr<Body> body) {
    source_ = std::make_unique<stop_source>();
    // The token is taken here on the starting thread, so the body never reads source_, which a
    // move may hand to another object meanwhile.
    thread_ = std::thread([body = std::move(body), token = source_->get_token()]() mutable {
        body->Run(std::move(token));
    });
}

StoppableThread& StoppableThread::operator=(StoppableThread&& other) {
    if (this != &other) {
        // Assigning to a std::thread that is still joinable ends the process, so the current one
        // must finish first.
        StopAndJoin();
        source_ = std::move(other.source_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

StoppableThread::~StoppableThread() {
    StopAndJoin();
}

void StoppableThread::StopAndJoin() {
    if (thread_.joinable()) {
        RequestStop();
        Join();
    }
}

void StoppableThread::RequestStop() {
    if (source_ != nullptr) {
        source_->request_stop();
    }
}

stop_token StoppableThread::GetToken() const noexcept {
    return source_ != nullptr ? source_->get_token() : stop_token();
}

void StoppableThread::Join() {
    // Checked here rather than left to the system's join, which not every runtime refuses.
    if (thread_.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    thread_.join();
}

}  // namespace common
