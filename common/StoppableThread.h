#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/StopToken.h"

namespace common {

// A joinable thread that owns a stop source. The body gets its arguments followed by the
// thread's stop_token. Destruction requests stop (waking waiters and running stop callbacks)
// and joins; destroying it on its own thread is a resource-deadlock error, which ends the
// process because the destructor cannot throw.
class StoppableThread {
public:
    StoppableThread() noexcept = default;

    template <typename F, typename... Args>
    requires(!std::is_same_v<std::remove_cvref_t<F>, StoppableThread>) explicit StoppableThread(
        F&& body, Args&&... args) {
        Start(std::make_unique<BodyOf<std::decay_t<F>, std::decay_t<Args>...>>(
            std::forward<F>(body), std::forward<Args>(args)...));
    }

    StoppableThread(StoppableThread&& other) noexcept = default;
    // Stops and joins the thread this one replaces first.
    StoppableThread& operator=(StoppableThread&& other);
    ~StoppableThread();

    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    void RequestStop();
    stop_token GetToken() const noexcept;

    bool Joinable() const noexcept { return thread_.joinable(); }
    // Throws std::system_error (resource_deadlock_would_occur) on the thread itself.
    void Join();
    std::thread::id GetId() const noexcept { return thread_.get_id(); }

private:
    struct Body {
        virtual ~Body() = default;
        virtual void Run(stop_token token) = 0;
    };

    template <typename F, typename... Args>
    struct BodyOf final : Body {
        template <typename G, typename... A>
        explicit BodyOf(G&& f, A&&... a) : call(std::forward<G>(f), std::forward<A>(a)...) {}
        void Run(stop_token token) override {
            std::apply(
                [&token](F& f, Args&... args) {
                    std::invoke(std::move(f), std::move(args)..., std::move(token));
                },
                call);
        }
        std::tuple<F, Args...> call;
    };

    void Start(std::unique_ptr<Body> body);
    void StopAndJoin();

    std::unique_ptr<stop_source> source_;
    std::thread thread_;
};

}  // namespace common
