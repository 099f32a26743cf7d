// The loopback link between the WFAPI.DLL stand-in (the session end's channel) and the ICA client stand-in,
// and the environment both read at each call.
//
// Every frame on the link is a vd::FragmentHeader (channel, size) and that many bytes. The stand-in opens a
// channel by connecting to 127.0.0.1:ZENT_WFAPI_PORT and sending one frame holding the 8-byte channel name;
// the client answers one frame with its module header (empty when no virtual driver opened that name), and
// from then on each frame is one channel write.
#pragma once

namespace wfapilink {

// Set: the process runs inside a session, and the text is the session's information class 4.
inline constexpr const char* SESSION_VARIABLE = "ZENT_WFAPI_SESSION";
// The client stand-in's port on 127.0.0.1.
inline constexpr const char* PORT_VARIABLE = "ZENT_WFAPI_PORT";
// "read", "write" or "read,write": those calls fail (FALSE, ERROR_GEN_FAILURE) while it is set.
inline constexpr const char* FAIL_VARIABLE = "ZENT_WFAPI_FAIL";

inline constexpr unsigned NAME_FRAME_SIZE = 8;
inline constexpr unsigned OPEN_ANSWER_TIMEOUT_MS = 5000;

} // namespace wfapilink
