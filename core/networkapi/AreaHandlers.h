#pragma once

// The area handlers the dispatcher calls, one per request kind the engine answers. Each takes its
// area's request (only the macro and prop handlers write into it: the resolved UUID into its `id`
// before they return false, so that the host sees it) and the empty reply action, and follows the
// conventions of NetworkApi.h.

namespace kx::data {
class NetworkAPI_v1_Action;
class API_v1_Audio_Request;
class API_v1_Looks_Request;
class API_v1_Macro_Request;
class API_v1_Masks_Request;
class API_v1_Media_Request;
class API_v1_Message_Request;
class API_v1_Playlist_Request;
class API_v1_Presentation_Request;
class API_v1_Prop_Request;
class API_v1_Stage_Request;
class API_v1_Timer_Request;
class API_v1_Trigger_Request;
class API_v1_Video_Inputs_Request;
}  // namespace kx::data

namespace ipc_v1 {
using Reply = kx::data::NetworkAPI_v1_Action;
}  // namespace ipc_v1

namespace ipc_v1::audio {
bool HandleRequest(kx::data::API_v1_Audio_Request& request, Reply& reply);
}
namespace ipc_v1::looks {
bool HandleRequest(kx::data::API_v1_Looks_Request& request, Reply& reply);
}
namespace ipc_v1::macro {
bool HandleRequest(kx::data::API_v1_Macro_Request& request, Reply& reply);
}
namespace ipc_v1::masks {
bool HandleRequest(kx::data::API_v1_Masks_Request& request, Reply& reply);
}
namespace ipc_v1::media {
bool HandleRequest(kx::data::API_v1_Media_Request& request, Reply& reply);
}
namespace ipc_v1::message {
bool HandleRequest(kx::data::API_v1_Message_Request& request, Reply& reply);
}
namespace ipc_v1::playlist {
bool HandleRequest(kx::data::API_v1_Playlist_Request& request, Reply& reply);
}
namespace ipc_v1::presentation {
bool HandleRequest(kx::data::API_v1_Presentation_Request& request, Reply& reply);
}
namespace ipc_v1::prop {
bool HandleRequest(kx::data::API_v1_Prop_Request& request, Reply& reply);
}
namespace ipc_v1::stage {
bool HandleRequest(kx::data::API_v1_Stage_Request& request, Reply& reply);
}
namespace ipc_v1::timer {
bool HandleRequest(kx::data::API_v1_Timer_Request& request, Reply& reply);
}
namespace ipc_v1::trigger {
bool HandleRequest(kx::data::API_v1_Trigger_Request& request, Reply& reply);
}
namespace ipc_v1::video_inputs {
bool HandleRequest(kx::data::API_v1_Video_Inputs_Request& request, Reply& reply);
}
