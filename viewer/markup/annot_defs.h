// AnnotDefs: the enumerations of the annotation classes, and the tables that
// map them to the annotation engine's types, colours and styles.
#pragma once

#include "isrdefs/isrdefs.h"

#include <cstdint>

class AnnotDefs {
public:
    // Process-wide usage mode; 3 toggles between hidden and shown.
    enum ANNOT_MODE : int32_t {
        MODE_HIDDEN = 0,
        MODE_SHOWN = 1,
        MODE_EDITING = 2,
        MODE_TOGGLE = 3,
    };
    // Layers chosen: the primary (annotation) layer, the marking layer.
    enum REF_MODE : int32_t {
        REF_PRIMARY = 1,
        REF_MARKING = 2,
        REF_BOTH = 3,
    };
    enum MODIFICATION_STATE : int32_t {
        UNCHANGED = 0,
        CHANGED = 1,
    };
    // Kinds of objects a user creates; 0 is none.
    enum ANNOT_OBJECTS : int32_t {
        OBJ_NONE = 0,
        OBJ_ARROW = 1,
        OBJ_SHAPE_2 = 2,
        OBJ_SHAPE_3 = 3,
        OBJ_HIGHLIGHTER = 4,
        OBJ_SHAPE_5 = 5,
        OBJ_SHAPE_6 = 6,
        OBJ_SHAPE_7 = 7,
        OBJ_STAMP = 8,
        OBJ_BOXED_TEXT = 9,
        OBJ_TEXT = 10,
    };
    // 1 the foreground (line and text colour); any other value the fill.
    enum ANNOT_PLANE : int32_t {
        PLANE_BACKGROUND = 0,
        PLANE_FOREGROUND = 1,
    };
    enum ANNOT_LINE_TYPE : int32_t {
        LINE_SOLID = 1,
        LINE_DASH = 2,
        LINE_DOT = 3,
        LINE_DASH_DOT = 4,
        LINE_DASH_DOT_DOT = 5,
    };
    enum ANNOT_ARROW_HEAD_STYLE : int32_t {
        HEAD_0 = 0,
        HEAD_1 = 1,
        HEAD_2 = 2,
        HEAD_3 = 3,
    };
    enum ANNOT_FLIP_TYPE : int32_t {
        FLIP_HORIZONTAL = 0,
        FLIP_VERTICAL = 1,
    };
    enum ANNOT_ALIGNMENT_MODE : int32_t {
        ALIGN_TOP = 0,
        ALIGN_MIDDLE = 1,
        ALIGN_BOTTOM = 2,
        ALIGN_LEFT = 3,
        ALIGN_CENTRE = 4,
        ALIGN_RIGHT = 5,
    };
};

namespace orvl::markup {

// The engine's object type of a kind (0 for none and unknown kinds).
uint16_t ToolkitTypeOfKind(int32_t kind);
// The kind of an engine type; 0 for 0, 8, 11 and every unmapped type.
int32_t KindOfToolkitType(uint16_t type);
// True for the engine types that carry a text (2 and 6).
bool IsTextType(uint16_t type);

// The colour value (0x00BBGGRR) of a colour index; other indexes are black.
// `label` (a small number) goes into the red byte: 255 - n for red, white,
// magenta and yellow, n for the others.
uint32_t ColorValue(int32_t index, uint8_t label = 0);
// True when the value is one of the eight pure colours.
bool IsPureColor(uint32_t value);
// The index (1 to 8) of the pure colour nearest to the value by the sum of
// the absolute differences of its bytes, the lower index on a tie.
int32_t NearestColorIndex(uint32_t value);
// The index of the value when it is one of the eight colours ignoring a
// label number in its red byte, else 0.
int32_t ColorIndexIgnoringLabel(uint32_t value);

// Line types 1 to 5 become the engine's styles 0 to 4; others pass.
uint16_t ToolkitLineStyle(int32_t line_type);
// Head styles 0 to 3 pass; for any other value the head size is the style.
uint16_t ToolkitArrowStyle(int32_t style, uint16_t size);

} // namespace orvl::markup
