#pragma once

// The notes list as pages change it in notes.json: one change at a time, applied to the store's one
// copy, so that two windows changing different notes both keep their change.

#include "store/store_rules.hpp"

namespace qev::notes {

// notes.json and the rules of its list of notes, as the store service takes them.
store::StoreRules store_rules();

}  // namespace qev::notes
