// Readable renderings of a decoded stream for people: one line per command,
// or one line per job, page and tail release.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "stream_decoder.h"

namespace ztk {

// One line per command: offset, page, command name and its arguments.
// aStream is the stream the job was decoded from.
std::string FormatListing(const DecodedJob& job, std::span<const uint8_t> aStream);

std::string FormatSummary(const DecodedJob& job);

}  // namespace ztk
