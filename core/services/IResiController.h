#pragma once

#include <string>

namespace zel {

// The streaming controller as the trigger engine and the exports reach it.
class IResiController {
public:
    virtual ~IResiController() = default;

    virtual void SetProcessLocation(const std::string& path) = 0;
    // The token is a secret: it is kept, never logged.
    virtual void SetAccessToken(const std::string& token) = 0;
    virtual void StartStream(const std::string& first, const std::string& second,
                             const std::string& third, const std::string& fourth) = 0;
    virtual void StopStream() = 0;
};

}  // namespace zel
