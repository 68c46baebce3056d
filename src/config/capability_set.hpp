#pragma once

// Placeholder until the capability set lands: every platform command from a local page is admitted.

#include <string_view>

#include "platform/result.hpp"

namespace qev::config {

enum class CallDecision { platform_command, own_command, refused };

struct CapabilitySet {
  CallDecision decide(std::string_view command, std::string_view /*window_label*/, bool local_page) const {
    if (!local_page) return CallDecision::refused;
    return command.starts_with("plugin:") ? CallDecision::platform_command : CallDecision::own_command;
  }
  bool opener_allows(std::string_view url) const {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
           url.starts_with("tel:");
  }
};

inline Result<CapabilitySet> build_capability_set() { return CapabilitySet{}; }

}  // namespace qev::config
