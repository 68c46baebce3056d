#pragma once

// The one text form in which the program writes its JSON files, so that a file written twice from
// the same document is the same bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qev::base {

// How a number of the floating kind without a fraction is written: "5.0" keeps it a floating
// number when read back; "5" writes it as the whole number it is.
enum class WholeFloats { with_fraction, as_integer };

// Two-space indent, LF, object keys in ascending byte order, UTF-8 as it is, no final line end.
std::string canonical_json_text(const nlohmann::json& document, WholeFloats whole_floats = WholeFloats::with_fraction);

// The text of one element of a list held by a key of an object document, as it stands in the
// document's canonical text (after its indent).
std::string canonical_element_text(const nlohmann::json& element, WholeFloats whole_floats);

// The text of `value` as it stands `depth` levels into a document's canonical text (after its
// indent), appended to `out`: a writer that joins kept texts writes only the rest.
void append_canonical_text(std::string& out, const nlohmann::json& value, std::size_t depth, WholeFloats whole_floats);

}  // namespace qev::base
