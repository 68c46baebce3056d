/*
 * Splits the text of a JSON object into members, and their lists into elements, without building a
 * JSON tree. split_object_text drives one Transcoder over the text; its reading place only moves
 * forward, and a false from a reading step gives up the whole split. List elements come out
 * rewritten in canonical form, with their id when asked for, while other values are checked but
 * kept as the source spells them. append_answer_text takes canonical text and appends it
 * compactly, in pure ASCII.
 */
#include "store/element_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <system_error>

#include "base/bounded_json.hpp"

namespace qev::store {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Reads JSON and writes what it reads in the canonical form (two-space indent, keys in ascending byte
// order, whole floats as integers, strings escaped only where they must be) as it goes. It answers
// false for anything it does not vouch for, and the caller falls back to the full reader.
class Transcoder {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit Transcoder(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++at_;
    }
  }
  // On a mismatch the space is passed but the character stays, so a caller can try ']' and then
  // ','.
  bool take(char expected) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != expected) return false;
    ++at_;
    return true;
  }
  bool peek(char expected) {
    skip_space();
    return at_ < text_.size() && text_[at_] == expected;
  }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  // A string at the reading place, escaped into `out` as the canonical writer escapes it, and
  // decoded into `decoded` when given.
  bool string(std::string& out, std::string* decoded) {
    // A failure may leave half a string in `out`, so callers must drop the output after a false.
    if (!take('"')) return false;
    out += '"';
    for (;;) {
      const std::size_t plain = at_;
      while (at_ < text_.size()) {
        // The unsigned cast keeps UTF-8 bytes from being taken for control characters; they are
        // copied in bulk with the plain run.
        const auto code = static_cast<unsigned char>(text_[at_]);
        if (code < 0x20 || code == '"' || code == '\\') break;
        ++at_;
      }
      const auto run = text_.substr(plain, at_ - plain);
      out += run;
      if (decoded) *decoded += run;
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == '"') break;
      if (c != '\\') return false;  // a control character as it is
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      std::uint32_t code = 0;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          code = static_cast<unsigned char>(escape);
          break;
        case 'b':
          code = '\b';
          break;
        case 'f':
          code = '\f';
          break;
        case 'n':
          code = '\n';
          break;
        case 'r':
          code = '\r';
          break;
        case 't':
          code = '\t';
          break;
        case 'u': {
          if (!hex4(code)) return false;
          // A low surrogate is valid only after a high one, so it is refused when it comes first.
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
            at_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          break;
        }
        default:
          return false;
      }
      put_code(out, code);
      if (decoded) put_utf8(*decoded, code);
    }
    out += '"';
    return true;
  }

  // A value at the reading place, written `depth` levels into the document; `level` counts the
  // brackets open around it. `id` takes the id member of an object value.
  bool value(std::string& out, std::size_t depth, std::size_t level, std::string_view id_field,
             std::optional<std::string>* id) {
    skip_space();
    if (at_ >= text_.size()) return false;
    // Only brackets raise the level. A character that starts no value ends up in number(), which
    // refuses it.
    switch (text_[at_]) {
      case '{':
        return object(out, depth, level + 1, id_field, id);
      case '[':
        return array(out, depth, level + 1);
      case '"':
        return string(out, nullptr);
      case 't':
        return literal(out, "true");
      case 'f':
        return literal(out, "false");
      case 'n':
        return literal(out, "null");
      default:
        return number(out);
    }
  }

 private:
  bool hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int digit = 0; digit < 4; ++digit) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // 0xE9 takes two bytes: 0xC0 | 3 and 0x80 | 0x29, giving C3 A9. Lone surrogates do not get here,
  // since string() refuses them.
  static void put_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One decoded character as the canonical writer puts it in a string.
  static void put_code(std::string& out, std::uint32_t code) {
    switch (code) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\b':
        out += "\\b";
        return;
      case '\f':
        out += "\\f";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        if (code < 0x20) {
          out += "\\u00";
          out += kHex[code >> 4];
          out += kHex[code & 0x0F];
          return;
        }
        put_utf8(out, code);
    }
  }

  bool literal(std::string& out, std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of reading
    // past it.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out += word;
    return true;
  }

  static void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Written as the reader then the canonical writer would: integers that fit 64 bits as integers,
  // every other number as the shortest text of its double.
  bool number(std::string& out) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size()) return false;
    // A leading zero ends the integer part. In 01 the 1 is left for the caller, which finds no
    // comma, bracket or end there and refuses.
    if (text_[at_] == '0')
      ++at_;
    else if (!digits())
      return false;
    // A fraction or an exponent clears this, so 1.0 and 1e2 are read as doubles and written as 1
    // and 100.
    bool whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
      whole = false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return false;
      whole = false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // The longest shortest-form double takes 24 characters and a 64-bit integer at most 20, so the
    // writes below fit.
    char buffer[32];
    if (whole) {
      // Unsigned reading carries positive numbers up to 18446744073709551615. An integer beyond
      // its type's range fails from_chars and falls through to the double.
      if (*first == '-') {
        std::int64_t number = 0;
        if (auto read = std::from_chars(first, last, number); read.ec == std::errc{} && read.ptr == last)
          return out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr), true;
      } else {
        std::uint64_t number = 0;
        if (auto read = std::from_chars(first, last, number); read.ec == std::errc{} && read.ptr == last)
          return out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr), true;
      }
    }
    double number = 0;
    const auto read = std::from_chars(first, last, number);
    // Out of a double's range: the full reader words the refusal.
    if (read.ec != std::errc{} || read.ptr != last) return false;
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
    return true;
  }

  bool array(std::string& out, std::size_t depth, std::size_t level) {
    // Checked before going deeper, which bounds the recursion of value(), array() and object() on
    // nested input.
    if (level > base::kMaxJsonDepth) return false;
    ++at_;
    // An empty list stays on one line, with no line break or indent inside.
    if (take(']')) return out += "[]", true;
    out += '[';
    for (bool first = true;; first = false) {
      out += first ? "\n" : ",\n";
      indent(out, depth + 1);
      // After a comma a value must follow, so [1,] fails here when value() meets the bracket.
      // Passing no id keeps nested objects from reporting theirs.
      if (!value(out, depth + 1, level, {}, nullptr)) return false;
      if (take(']')) break;
      if (!take(',')) return false;
    }
    out += '\n';
    indent(out, depth);
    out += ']';
    return true;
  }

  bool object(std::string& out, std::size_t depth, std::size_t level, std::string_view id_field,
              std::optional<std::string>* id) {
    if (level > base::kMaxJsonDepth) return false;
    ++at_;
    if (take('}')) return out += "{}", true;
    out += '{';
    // Each member's text is written where it is read; members out of order are put in order at the end.
    struct Member {
      std::string key;
      std::size_t start;
      std::size_t end;
    };
    std::vector<Member> members;
    bool ordered = true;
    for (;;) {
      if (!members.empty()) out += ',';
      // The range starts after the comma and takes in the line break and indent, so members can
      // change places while the commas stay separators.
      Member member{{}, out.size(), 0};
      out += '\n';
      indent(out, depth + 1);
      if (!peek('"') || !string(out, &member.key)) return false;
      if (!take(':')) return false;
      out += ": ";
      // Only a string is taken as the id. With any other kind the member is written as usual and
      // `id` stays unset.
      const bool is_id = id && member.key == id_field && peek('"');
      if (is_id) {
        std::string decoded;
        if (!string(out, &decoded)) return false;
        *id = std::move(decoded);
      } else if (!value(out, depth + 1, level, {}, nullptr)) {
        return false;
      }
      member.end = out.size();
      // Equal neighbours also clear the flag, so a repeated name reaches the check below. Keys
      // that rise strictly all the way cannot hold a duplicate.
      if (!members.empty() && !(members.back().key < member.key)) ordered = false;
      members.push_back(std::move(member));
      if (take('}')) break;
      if (!take(',')) return false;
    }
    if (!ordered) {
      // Indexes are sorted instead of members, so each recorded range still points at its own text
      // in `out`.
      std::vector<std::size_t> order(members.size());
      for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
      std::sort(order.begin(), order.end(),
                [&](auto one, auto other) { return members[one].key < members[other].key; });
      // After sorting, equal names are neighbours, so comparing each with the one before finds
      // every duplicate.
      for (std::size_t index = 1; index < order.size(); ++index)
        // Which of two members of one name the reader keeps is its own affair.
        if (members[order[index - 1]].key == members[order[index]].key) return false;
      // The members are gathered in a second buffer because their ranges still refer to `out`. For
      // b, a the order is 1, 0, and the result is as long as the text it replaces.
      std::string sorted;
      sorted.reserve(out.size() - members.front().start);
      for (std::size_t index = 0; index < order.size(); ++index) {
        if (index > 0) sorted += ',';
        const auto& member = members[order[index]];
        sorted.append(out, member.start, member.end - member.start);
      }
      out.resize(members.front().start);
      out += sorted;
    }
    out += '\n';
    indent(out, depth);
    out += '}';
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Members are returned in source order, not sorted. Nothing is returned for text that is not one
// object, repeats a top-level name or has anything but space after the closing brace.
std::optional<std::vector<MemberText>> split_object_text(std::string_view text, std::string_view id_field) {
  Transcoder reader(text);
  if (!reader.take('{')) return std::nullopt;
  std::vector<MemberText> members;
  std::set<std::string> seen;
  if (!reader.take('}')) {
    // One buffer serves every value, so its capacity is reused; each element takes a copy of what
    // it holds.
    std::string scratch;
    for (;;) {
      MemberText member;
      std::string escaped;
      if (!reader.peek('"') || !reader.string(escaped, &member.key)) return std::nullopt;
      if (!seen.insert(member.key).second) return std::nullopt;
      if (!reader.take(':')) return std::nullopt;
      if (reader.peek('[')) {
        // Set before the elements are read, so an empty list is still told apart from a plain
        // value.
        member.is_list = true;
        (void)reader.take('[');
        if (!reader.take(']')) {
          for (;;) {
            scratch.clear();
            ElementText element;
            // The document's object is the first level and its list the second.
            if (!reader.value(scratch, 2, 2, id_field, id_field.empty() ? nullptr : &element.id)) return std::nullopt;
            element.text.assign(scratch);
            member.elements.push_back(std::move(element));
            if (reader.take(']')) break;
            if (!reader.take(',')) return std::nullopt;
          }
        }
      } else {
        // Space is passed before the start is noted, so the kept text begins at the value's first
        // byte.
        reader.skip_space();
        const std::size_t start = reader.at();
        scratch.clear();
        // Run only to check the value and find its end; the canonical text in `scratch` is
        // dropped, so 1.0 stays 1.0 in the member.
        if (!reader.value(scratch, 1, 1, {}, nullptr)) return std::nullopt;
        member.value = text.substr(start, reader.at() - start);
      }
      members.push_back(std::move(member));
      if (reader.take('}')) break;
      if (!reader.take(',')) return std::nullopt;
    }
  }
  if (!reader.at_end()) return std::nullopt;
  return members;
}

// Expects canonical text and adds to what `out` already holds. Spaces are dropped only outside
// strings, so the in_string state decides how each byte is treated.
void append_answer_text(std::string_view canonical, std::string& out) {
  std::size_t at = 0;
  const std::size_t size = canonical.size();
  bool in_string = false;
  while (at < size) {
    const std::size_t plain = at;
    if (in_string) {
      while (at < size) {
        const auto code = static_cast<unsigned char>(canonical[at]);
        // Stops at DEL and at non-ASCII bytes, which need escaping, and at the two characters that
        // can end a string or start an escape.
        if (code >= 0x7F || code == '"' || code == '\\') break;
        ++at;
      }
    } else {
      while (at < size && canonical[at] != ' ' && canonical[at] != '\n' && canonical[at] != '"') ++at;
    }
    out.append(canonical, plain, at - plain);
    if (at >= size) return;
    const auto code = static_cast<unsigned char>(canonical[at]);
    if (!in_string) {
      if (code == '"') {
        in_string = true;
        out += '"';
      }
      ++at;  // the canonical form's spaces and line ends, all outside strings
      continue;
    }
    if (code == '"') {
      in_string = false;
      out += '"';
      ++at;
      continue;
    }
    if (code == '\\') {
      out.append(canonical, at, 2);
      at += 2;
      continue;
    }
    // A character outside ASCII (or DEL), escaped as the page's answers escape it.
    std::uint32_t point = code;
    std::size_t length = 1;
    // The lead byte tells the length of the sequence and holds the top bits of the character.
    if (code >= 0xF0) {
      point = code & 0x07;
      length = 4;
    } else if (code >= 0xE0) {
      point = code & 0x0F;
      length = 3;
    } else if (code >= 0xC0) {
      point = code & 0x1F;
      length = 2;
    }
    // Keeps the loop below from reading past the end of the text.
    if (at + length > size) length = 1;
    for (std::size_t next = 1; next < length; ++next)
      point = (point << 6) | (static_cast<unsigned char>(canonical[at + next]) & 0x3F);
    at += length;
    const auto escape = [&out](std::uint32_t unit) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0x0F];
    };
    if (point >= 0x10000) {
      point -= 0x10000;
      escape(0xD800 + (point >> 10));
      escape(0xDC00 + (point & 0x3FF));
    } else {
      escape(point);
    }
  }
}

}  // namespace qev::store
