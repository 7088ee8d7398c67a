#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "core/engine/Controller.h"
#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// Owns one resolver per kind of data link, made at start and dropped at stop, and passes each
// link to the resolver of its kind. Of its own operations only those with state and the
// placeholders dispatch; ResolveText and ResolveFill answer false, as callers always use the
// forms with state.
class DataLinkResolver final : public Controller, public IDataLinkResolver {
public:
    static constexpr int32_t kKind = 1;
    static constexpr const char* kName = "DataLinkResolver";

    DataLinkResolver();
    ~DataLinkResolver() override;

    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                              std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
    bool ResolveFillWithState(const kx::data::Slide_Element_DataLink& link,
                              kx::data::Graphics_Fill& fill, const DataLinkState& state) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link,
                         kx::data::Graphics_Fill& fill) override;

    // How many kind numbers have a resolver: 0 before the start and after the stop.
    size_t ResolverCount() const;
    // The resolver of a kind number; null when it has none.
    std::shared_ptr<IDataLinkResolver> ResolverFor(uint32_t kind) const;

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    using KindMap = std::unordered_map<uint32_t, std::shared_ptr<IDataLinkResolver>>;

    static void Add(KindMap& map, const std::shared_ptr<IDataLinkResolver>& resolver,
                    std::initializer_list<uint32_t> kinds);
    std::shared_ptr<IDataLinkResolver> ResolverOf(
        const kx::data::Slide_Element_DataLink& link) const;

    // The map changes only at start and stop, but a stop may overlap a late render on another
    // thread; the lock covers the lookup only, never a resolver call.
    mutable std::shared_mutex mapLock_;
    KindMap kinds_;
};

}  // namespace zel
