/*
 * Each cursor image is mapped through cursor_shape_of to the name that json::spelling gives it,
 * which is the name the shell hears.
 */
#include <gtest/gtest.h>

#include "velmora/compositor/seat/cursors.hpp"
#include "velmora/protocol/window_json.hpp"

namespace velmora::compositor {
namespace {

using Kind = wayland::CursorImage::Kind;

TEST(Cursors, TheShellHearsTheShapeItHasANameFor) {
    struct Case {
        wayland::CursorImage cursor;
        const char* told;
    };
    // A hidden cursor is "none", and a surface cursor is "default" whatever its shape. Named
    // shapes map by number, and some, such as 1 and 35, fall back to "default".
    const Case cases[] = {
        {{.kind = Kind::hidden}, "none"},
        {{.kind = Kind::surface, .shape = 4}, "default"},
        {{.kind = Kind::named, .shape = 1}, "default"},
        {{.kind = Kind::named, .shape = 4}, "pointer"},
        {{.kind = Kind::named, .shape = 28}, "nesw-resize"},
        {{.kind = Kind::named, .shape = 34}, "zoom-out"},
        {{.kind = Kind::named, .shape = 35}, "default"},  // dnd_ask
        {{.kind = Kind::named, .shape = 36}, "move"},     // all_resize
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::spelling(cursor_shape_of(c.cursor)), c.told) << "shape " << c.cursor.shape;
}

}  // namespace
}  // namespace velmora::compositor
