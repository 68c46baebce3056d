#pragma once

// The one text form in which the program writes its JSON files, so that a file written twice from
// the same document is the same bytes.

#include <cstddef>
#include <functional>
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

// The canonical text of an object document, with the elements of its lists taken from
// `element_text(key, index, element)`, so a long list whose elements' texts are kept need not be
// written out again. The result is byte for byte that of canonical_json_text.
using ElementText = std::function<std::string_view(const std::string&, std::size_t, const nlohmann::json&)>;
// Made in `out`, whose room is kept: a writer that makes megabytes again and again reuses its memory.
void canonical_object_text(const nlohmann::json& document, WholeFloats whole_floats, const ElementText& element_text,
                           std::string& out);

}  // namespace qev::base
