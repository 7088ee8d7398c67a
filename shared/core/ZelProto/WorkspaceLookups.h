#pragma once

// Lookups of workspace records by the references that actions, linked machines and network
// clients hold. They read plain messages and take no lock: callers that search a store's value
// hold that store's lock (or their own copy) for as long as they use the result.

#include <string>

#include <google/protobuf/repeated_ptr_field.h>

#include "collectionElementType.pb.h"
#include "recording.pb.h"
#include "stage.pb.h"
#include "uuid.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelscreen.pb.h"

namespace zel {

using RecordingPresets = google::protobuf::RepeatedPtrField<kx::data::Recording_Preset>;
using AudienceLooks = google::protobuf::RepeatedPtrField<kx::data::ZelAudienceLook>;
using PhysicalScreens = google::protobuf::RepeatedPtrField<kx::data::Screen>;

// The first preset whose `id` has the value of `uuid`, else the first whose `name` equals `name`
// byte for byte (an empty name finds the first unnamed preset), else `presets.end()`. UUID texts
// that do not parse match nothing.
RecordingPresets::const_iterator FindRepeatedPresetByIdOrName(const RecordingPresets& presets,
                                                              const kx::data::UUID& uuid,
                                                              const std::string& name);

// The layout of `document` that an assignment's `layout` reference names: by the value of
// `parameter_uuid` first, then by `parameter_name` byte for byte, first match in document order.
// `parent_collection` plays no part. Null when nothing matches; the pointer lives as long as the
// document is neither changed nor destroyed.
const kx::data::Stage_Layout* FindStageLayout(const kx::data::Stage_Document& document,
                                              const kx::data::CollectionElementType& layout);

// The look that `uuid` or `name` names: the live look by UUID, then `looks` by UUID, then the live
// look by name, then `looks` by name (byte for byte; the first match in list order). The live look
// wins over a stored look with the same UUID or name. Null when nothing matches.
const kx::data::ZelAudienceLook* FindAudienceLookByUuidOrName(const kx::data::ZelAudienceLook& live,
                                                              const AudienceLooks& looks,
                                                              const kx::data::UUID& uuid,
                                                              const std::string& name);

// Whether two stage screen assignments aim at the same screen: their screens' names are equal
// (two empty names count as equal) or their screens' UUIDs parse to the same value.
bool AssignmentsNameSameScreen(const kx::data::Stage_ScreenAssignment& a,
                               const kx::data::Stage_ScreenAssignment& b);

// The physical screens of whichever arrangement `screen` holds, in list order; an empty list when
// it holds none. The result lives as long as `screen` is neither changed nor destroyed.
const PhysicalScreens& ArrangedScreens(const kx::data::QuorvaneScreen& screen);

}  // namespace zel
