/*
 * Keeps the running recordings in a map under one mutex and passes control calls, pictures and
 * sound blocks on to them. Control calls look up an identifier and act while the mutex is held;
 * pictures and sound go out after it is dropped, through shared pointers copied under it. Joining
 * a recording's thread, which happens when its last share goes, is kept outside the mutex too,
 * because a status callback on that thread may call back in here and need it. Frame surfaces
 * circulate through a separate pool with its own mutex.
 */
#include "platform/reroz/RecorderSet.h"

#include <algorithm>

#include "platform/reroz/EncoderCodecs.h"

namespace reroz {

RecorderSet::~RecorderSet() {
    Clear();
}

int32_t RecorderSet::Start(const std::string& renderId, const ssEncoderSettings& settings,
                           void* owner, RecordingStatusCallback callback, bool waitForRoom) {
    // Has to come before the lock below: Reap takes the same non-recursive mutex.
    Reap();
    const std::string refused = CheckEncoderSettings(settings);
    if (!refused.empty()) {
        EmitLog(3, "Recording refused: " + refused);
        return -1;
    }
    std::lock_guard lock(mutex_);
    Recorder::Config config;
    config.id = nextId_++;
    config.renderId = renderId;
    config.settings = settings;
    config.owner = owner;
    config.callback = callback;
    config.waitForRoom = waitForRoom;
    // Read before the config is moved into the recorder. Identifiers count up from 0 and are not
    // reused, even after Clear.
    const int32_t id = config.id;
    recorders_[id] = std::make_shared<Recorder>(std::move(config));
    return id;
}

int32_t RecorderSet::Begin(int32_t id) {
    std::lock_guard lock(mutex_);
    auto it = recorders_.find(id);
    if (it == recorders_.end()) {
        return -1;
    }
    it->second->Begin();
    return 0;
}

// The recording stays in the map after this; its thread is joined only through Release or Clear.
int32_t RecorderSet::Stop(int32_t id) {
    std::lock_guard lock(mutex_);
    auto it = recorders_.find(id);
    if (it == recorders_.end()) {
        return -1;
    }
    it->second->Stop();
    return 0;
}

int32_t RecorderSet::StopLocal(int32_t id) {
    std::lock_guard lock(mutex_);
    auto it = recorders_.find(id);
    if (it == recorders_.end()) {
        return -1;
    }
    it->second->StopLocal();
    return 0;
}

void RecorderSet::Release(int32_t id) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard lock(mutex_);
        auto it = recorders_.find(id);
        if (it == recorders_.end()) {
            return;
        }
        recorder = std::move(it->second);
        recorders_.erase(it);
        // Silencing comes before stopping, so the stop cannot set off a final report for an
        // identifier the caller has given up.
        recorder->Silence();
        recorder->Stop();
        if (recorder->OnOwnThread()) {
            released_.push_back(std::move(recorder));
            return;
        }
    }
    recorder.reset();  // joins, outside the lock
    Reap();
}

void RecorderSet::Clear() {
    std::map<int32_t, std::shared_ptr<Recorder>> recorders;
    std::vector<std::shared_ptr<Recorder>> released;
    {
        std::lock_guard lock(mutex_);
        recorders.swap(recorders_);
        released.swap(released_);
    }
    // Every recording is told to stop before the first join, so they wind down side by side. Those
    // in `released` were already silenced and stopped by Release.
    for (auto& [id, recorder] : recorders) {
        recorder->Silence();
        recorder->Stop();
    }
    recorders.clear();
    released.clear();
}

void RecorderSet::Reap() {
    std::vector<std::shared_ptr<Recorder>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = released_.begin(); it != released_.end();) {
            // A callback that releases its own recording and then calls Start arrives here on that
            // same thread; the entry is left for a later call from elsewhere.
            if ((*it)->Finished() && !(*it)->OnOwnThread()) {
                done.push_back(std::move(*it));
                it = released_.erase(it);
            } else {
                ++it;
            }
        }
    }
    done.clear();
}

std::vector<std::string> RecorderSet::DueOutputs(double T) {
    std::vector<std::string> ids;
    std::lock_guard lock(mutex_);
    for (auto& [id, recorder] : recorders_) {
        // Two recordings of output A and one of B, all due, give A and B once each, so a shared
        // output is copied once.
        if (recorder->Wants(T) &&
            std::find(ids.begin(), ids.end(), recorder->RenderId()) == ids.end()) {
            ids.push_back(recorder->RenderId());
        }
    }
    return ids;
}

bool RecorderSet::WantsAudio() {
    std::lock_guard lock(mutex_);
    return std::any_of(recorders_.begin(), recorders_.end(),
                       [](const auto& entry) { return entry.second->WantsAudio(); });
}

void RecorderSet::OfferAudio(const std::shared_ptr<const RecorderAudioBlock>& block) {
    std::vector<std::shared_ptr<Recorder>> takers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, recorder] : recorders_) {
            if (recorder->AudioChannels() > 0) {
                takers.push_back(recorder);
            }
        }
    }
    for (const std::shared_ptr<Recorder>& recorder : takers) {
        recorder->OfferAudio(block);
    }
    // The last share of a recording released meanwhile goes with `takers`, outside the lock;
    // its destructor joins the recording's thread, which never calls back into the sound step.
}

std::shared_ptr<pixels::Surface> RecorderSet::TakeSurface() {
    std::unique_ptr<pixels::Surface> surface;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->spare.empty()) {
            // A reused surface comes back as its last user left it; nothing here clears or resizes
            // it.
            surface = std::move(pool_->spare.back());
            pool_->spare.pop_back();
        }
    }
    if (!surface) {
        surface = std::make_unique<pixels::Surface>();
    }
    // The pool is shared with the deleter: a picture outliving this set is simply freed.
    std::weak_ptr<Pool> pool = pool_;
    return std::shared_ptr<pixels::Surface>(surface.release(), [pool](pixels::Surface* p) {
        std::unique_ptr<pixels::Surface> owned(p);
        if (auto alive = pool.lock()) {
            // With 2 × 8 = 16 spares already held, the surface is freed by `owned`, after this
            // lock is released.
            std::lock_guard lock(alive->mutex);
            // Enough for a full queue of each of a few recordings; the rest is freed.
            if (alive->spare.size() < 2 * Recorder::kQueueLimit) {
                alive->spare.push_back(std::move(owned));
            }
        }
    });
}

void RecorderSet::Offer(const std::string& renderId, double T,
                        const std::shared_ptr<const pixels::Surface>& frame) {
    std::vector<std::shared_ptr<Recorder>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, recorder] : recorders_) {
            if (recorder->RenderId() == renderId) {
                targets.push_back(recorder);
            }
        }
    }
    // Waiting for queue room under the mutex could deadlock: the recording's thread may need it in
    // a callback before it can take the next picture.
    for (auto& recorder : targets) {
        recorder->Offer(T, frame);
    }
    // The last share of a recording released meanwhile may go here: outside the lock, and
    // never on its own thread (this is the frame thread).
}

}  // namespace reroz
