#pragma once
// How a reader words and checks what it reads; peers read the same records under different
// rules.

namespace velmora::json {

struct ReadOptions {
    // Records refuse keys they do not know ("unknown field `x`, expected ...").
    bool deny_unknown_fields = false;
    // Errors call a null where something else was expected a "unit value" rather than
    // "null" (the wording some readers of the launcher quote).
    bool null_is_unit_value = false;
    // The tag of an adjacently tagged record is a name given as a value-set value is (a string
    // or a one-key object), never a variant index.
    bool adjacent_tag_by_name = false;
    // The body of an adjacently tagged record variant reads from an object only, not from
    // the array form.
    bool adjacent_bodies_as_objects = false;
};

}  // namespace velmora::json
