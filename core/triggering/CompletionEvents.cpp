#include "core/triggering/CompletionEvents.h"

#include <algorithm>
#include <list>
#include <utility>
#include <vector>

#include "core/rendering/IMedia.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace zel::triggering {

struct CompletionEvents::Event {
    std::weak_ptr<TriggerOperation> operation;
    bool done = false;
    Kind kind = Kind::kEngineTime;
    double threshold = 0.0;
    double time = 0.0;
    std::weak_ptr<resources::TriggerableResource> media;
    Call onFire;
    Call onCancel;
};

// The events of one operation. Held by the operation's identity (its control block), so a book
// never passes to a later operation that happens to reuse the address.
struct CompletionEvents::Book {
    std::weak_ptr<TriggerOperation> owner;
    std::list<std::shared_ptr<Event>> pending;  // newest first
    int32_t inFlight = 0;

    bool Owns(const OperationPtr& operation) const {
        return !owner.owner_before(operation) && !operation.owner_before(owner);
    }
};

// Shared with the posted calls only weakly: once the events are torn down, what was posted for
// them finds nothing.
struct CompletionEvents::State {
    Hooks hooks;
    std::vector<Book> books;
    // Cleared by the destructor: an action that tore the events down reports nothing after it.
    bool live = true;

    Book* Find(const OperationPtr& operation) {
        for (Book& book : books) {
            if (book.Owns(operation)) {
                return &book;
            }
        }
        return nullptr;
    }

    // The event's action ran: it leaves its operation, whose progress is checked again.
    void Settle(const std::shared_ptr<Event>& event) {
        if (hooks.threadCheck) {
            hooks.threadCheck();
        }
        auto operation = event->operation.lock();
        if (!operation) {
            return;
        }
        if (Book* book = Find(operation)) {
            --book->inFlight;
            book->pending.remove(event);
        }
        if (hooks.settled) {
            hooks.settled(operation);
        }
    }
};

CompletionEvents::CompletionEvents(Hooks hooks) : state_(std::make_shared<State>()) {
    state_->hooks = std::move(hooks);
}

CompletionEvents::~CompletionEvents() {
    state_->live = false;
}

void CompletionEvents::AtTime(const OperationPtr& operation, double time, Call fire, Call cancel) {
    auto event = std::make_shared<Event>();
    event->kind = Kind::kEngineTime;
    event->time = time;
    event->onFire = std::move(fire);
    event->onCancel = std::move(cancel);
    Add(operation, std::move(event));
}

void CompletionEvents::AtPlayback(const OperationPtr& operation,
                                  const std::shared_ptr<resources::TriggerableResource>& media,
                                  Kind kind, double threshold, Call fire, Call cancel) {
    auto event = std::make_shared<Event>();
    event->kind = kind;
    event->threshold = threshold;
    event->media = media;
    event->onFire = std::move(fire);
    event->onCancel = std::move(cancel);
    Add(operation, std::move(event));
}

void CompletionEvents::Add(const OperationPtr& operation, std::shared_ptr<Event> event) {
    if (!operation) {
        return;
    }
    event->operation = operation;
    auto& books = state_->books;
    // Books of operations that went without Forget: their events went with them.
    std::vector<Book> gone;
    for (auto it = books.begin(); it != books.end();) {
        if (it->owner.expired()) {
            gone.push_back(std::move(*it));
            it = books.erase(it);
        } else {
            ++it;
        }
    }
    Book* book = state_->Find(operation);
    if (!book) {
        books.push_back(Book{operation, {}, 0});
        book = &books.back();
    }
    book->pending.push_front(std::move(event));
}

void CompletionEvents::Check(const OperationPtr& operation, double now) {
    Book* book = state_->Find(operation);
    if (!book) {
        return;
    }
    // Firing only posts, so nothing changes the list while it is walked; the copy keeps it so.
    const std::vector<std::shared_ptr<Event>> events(book->pending.begin(), book->pending.end());
    for (const auto& event : events) {
        if (!event->done && IsDue(*event, now)) {
            Fire(event, true);
        }
    }
}

void CompletionEvents::Cancel(const OperationPtr& operation) {
    Book* book = state_->Find(operation);
    if (!book) {
        return;
    }
    const std::vector<std::shared_ptr<Event>> events(book->pending.begin(), book->pending.end());
    for (const auto& event : events) {
        Fire(event, false);
    }
}

int32_t CompletionEvents::InFlight(const OperationPtr& operation) const {
    const Book* book = state_->Find(operation);
    return book ? book->inFlight : 0;
}

std::size_t CompletionEvents::Count(const OperationPtr& operation) const {
    const Book* book = state_->Find(operation);
    return book ? book->pending.size() : 0;
}

void CompletionEvents::Forget(const OperationPtr& operation) {
    auto& books = state_->books;
    auto it = std::find_if(books.begin(), books.end(),
                           [&](const Book& book) { return book.Owns(operation); });
    if (it == books.end()) {
        return;
    }
    // Let go of the events (and what their actions hold) after the table is whole again.
    Book gone = std::move(*it);
    books.erase(it);
}

bool CompletionEvents::IsDue(const Event& event, double now) {
    switch (event.kind) {
        case Kind::kEngineTime:
            return event.time < now;
        case Kind::kPlaybackEnd: {
            auto media = event.media.lock();
            const rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;
            return object && object->HasFinished();
        }
        case Kind::kPlaybackPosition: {
            auto media = event.media.lock();
            const rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;
            if (!object) {
                return false;
            }
            if (!object->IsTransportable()) {
                // A still image has no playback position: its time runs from the trigger.
                auto operation = event.operation.lock();
                return operation && operation->trigger_time + event.threshold < now;
            }
            return event.threshold <= object->GetPlaybackStatus().currentTime ||
                   object->HasFinished();
        }
    }
    return false;
}

void CompletionEvents::Fire(const std::shared_ptr<Event>& event, bool fire) {
    if (state_->hooks.threadCheck) {
        state_->hooks.threadCheck();
    }
    if (event->done) {
        return;
    }
    if (auto operation = event->operation.lock()) {
        if (Book* book = state_->Find(operation)) {
            ++book->inFlight;
        }
    }
    event->done = true;
    if (!state_->hooks.post) {
        return;
    }
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<Event> weakEvent = event;
    state_->hooks.post([weakState, weakEvent, fire] {
        auto state = weakState.lock();
        auto event = weakEvent.lock();
        // An event whose operation is gone went with it.
        if (!state || !event || event->operation.expired()) {
            return;
        }
        const Call& action = fire ? event->onFire : event->onCancel;
        if (action) {
            action();
        }
        if (state->live) {
            state->Settle(event);
        }
    });
}

}  // namespace zel::triggering
