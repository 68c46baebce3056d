#pragma once

// A store file's text cut into its top-level values without building a tree of it: each element of a
// list becomes the text the file's canonical form has of it, made straight from the bytes read, so a
// file of ten thousand notes costs one pass over its bytes rather than a tree several times its size.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev::store {

// One element of a list-valued member, as the canonical writer puts it two levels into the document
// (after its indent), with the text member named by the id field when the element is an object that
// has one.
struct ElementText {
  std::string text;
  std::optional<std::string> id;
};

struct MemberText {
  std::string key;
  bool is_list = false;
  std::vector<ElementText> elements;  // a list's
  std::string_view value;             // any other value's text, as read
};

// The members of the JSON object in `text`, in their order. None when the text is not one this reader
// vouches for (not JSON, not an object, nested past the reader's limit, a number no double holds, a
// key twice): the caller then reads it with the full reader, which also words why it does not read.
// The text must be valid UTF-8.
std::optional<std::vector<MemberText>> split_object_text(std::string_view text, std::string_view id_field);

// One canonical element text as a compact JSON text with every character outside ASCII escaped, as a
// page receives its answers.
void append_answer_text(std::string_view canonical, std::string& out);

}  // namespace qev::store
