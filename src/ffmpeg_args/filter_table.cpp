/*
 * Expands two lists of compact text rows into lookup tables and judges whether an unquoted value
 * has the form its option demands. The first call of filter_table builds both: make_table splits
 * each row with words, maps the kind letters and aborts the program on a malformed row, so a
 * finished table holds only rows that passed. A graph check then goes from find_filter to
 * find_option to value_has_kind. Names are views into string literals and the tables are const
 * once built, so the pointers handed out stay valid and can be read without a lock.
 */
#include "ffmpeg_args/filter_table.hpp"

#include <algorithm>
#include <cstdlib>

namespace mirvane_lib::ffmpeg_args {

namespace {

// A row written compactly: "name:kind" pairs separated by spaces, the kind one letter (n number,
// w word, c colour, s size, r rate, e expression, f side file). Aliases that ffmpeg knows for the
// same option get a pair of their own. Options that open files (curves psfile and plot,
// paletteuse debug_kdtree, lut3d clut's file twin, and the like) are simply never listed.
struct RowText {
    std::string_view name;
    // Option names separated by spaces, in the order unnamed values fill them. Each must also
    // stand in options, or make_table aborts. Left empty, the filter takes no unnamed value:
    // "overlay=0:0" is refused with the export rows, whose overlay has no positional names, and
    // accepted with the converter's, which list "x y".
    std::string_view positional;
    std::string_view options;
};

// Rows of the export graph only. A filter used by both programs needs a row in each list, and the
// two may differ in the options they allow, so a change here does not reach the converter.
constexpr RowText rows[] = {
    // The picture and sound chains of the export graph.
    {"null", "", ""},
    {"anull", "", ""},
    {"split", "outputs", "outputs:n"},
    {"asplit", "outputs", "outputs:n"},
    {"color", "", "c:c color:c s:s size:s r:r rate:r d:n duration:n"},
    {"anullsrc", "", "r:n sample_rate:n cl:w channel_layout:w d:n duration:n"},
    {"format", "pix_fmts", "pix_fmts:w"},
    {"scale", "w h",
     "w:e width:e h:e height:e flags:w eval:n in_color_matrix:w out_color_matrix:w in_range:n out_range:n "
     "force_original_aspect_ratio:n"},
    {"overlay", "", "x:e y:e eof_action:n shortest:n format:n eval:n repeatlast:n"},
    {"setpts", "expr", "expr:e"},
    {"asetpts", "expr", "expr:e"},
    {"fps", "fps", "fps:r"},
    {"trim", "", "start:n end:n duration:n start_frame:n end_frame:n"},
    {"atrim", "", "start:n end:n duration:n"},
    {"tpad", "", "start:n stop:n start_mode:n stop_mode:n start_duration:n stop_duration:n color:c"},
    // A picture read once, repeated while it shows.
    {"loop", "loop size start", "loop:n size:n start:n"},
    {"select", "expr", "expr:e e:e"},
    {"reverse", "", ""},
    {"areverse", "", ""},
    {"hflip", "", ""},
    {"vflip", "", ""},
    {"crop", "out_w out_h x y", "out_w:e w:e out_h:e h:e x:e y:e exact:n keep_aspect:n"},
    {"setsar", "sar", "sar:e r:e ratio:e"},
    {"pad", "width height x y", "width:e w:e height:e h:e x:e y:e color:c"},
    {"rotate", "", "angle:e a:e out_w:e ow:e out_h:e oh:e fillcolor:c c:c bilinear:n"},
    {"geq", "", "lum:e lum_expr:e cb:e cb_expr:e cr:e cr_expr:e a:e alpha_expr:e r:e red_expr:e g:e "
                "green_expr:e b:e blue_expr:e"},
    {"colorchannelmixer", "", "rr:n rg:n rb:n ra:n gr:n gg:n gb:n ga:n br:n bg:n bb:n ba:n ar:n ag:n ab:n aa:n"},
    {"fade", "", "t:n type:n st:n start_time:n d:n duration:n alpha:n c:c color:c"},
    {"xfade", "", "transition:n duration:n offset:n expr:e"},
    {"concat", "", "n:n v:n a:n"},
    {"palettegen", "", "stats_mode:n max_colors:n"},
    {"paletteuse", "", "dither:n bayer_scale:n"},
    {"amix", "", "inputs:n duration:n dropout_transition:n normalize:n weights:e"},
    {"loudnorm", "", "I:n i:n TP:n tp:n LRA:n lra:n"},
    {"aresample", "sample_rate", "sample_rate:n"},
    {"atempo", "tempo", "tempo:n"},
    {"asetrate", "sample_rate", "sample_rate:n r:n"},
    {"aformat", "", "sample_fmts:w f:w sample_rates:w r:w channel_layouts:w cl:w"},
    {"volume", "volume", "volume:e eval:n"},
    {"pan", "args", "args:e"},
    {"afade", "", "t:n type:n st:n start_time:n d:n duration:n curve:n c:n"},
    {"adelay", "", "delays:e all:n"},
    // Colour adjustment and grades.
    {"eq", "", "brightness:e contrast:e saturation:e gamma:e eval:n"},
    {"lutyuv", "", "y:e u:e v:e a:e"},
    {"lutrgb", "", "r:e g:e b:e a:e"},
    {"colortemperature", "", "temperature:n mix:n"},
    {"colorbalance", "", "rs:n gs:n bs:n rm:n gm:n bm:n rh:n gh:n bh:n"},
    {"curves", "", "master:e m:e red:e r:e green:e g:e blue:e b:e all:e"},
    {"vignette", "", "angle:e a:e"},
    {"unsharp", "", "luma_msize_x:n lx:n luma_msize_y:n ly:n luma_amount:n la:n chroma_amount:n ca:n"},
    {"gblur", "", "sigma:n steps:n sigmaV:n planes:n"},
    {"lut1d", "", "file:f interp:n"},
    {"lut3d", "", "file:f interp:n"},
    // Picture effects.
    {"dblur", "", "angle:n radius:n"},
    {"chromakey", "", "color:c similarity:n blend:n"},
    {"despill", "", "type:n mix:n expand:n red:n green:n blue:n brightness:n alpha:n"},
    {"chromashift", "", "cbh:n cbv:n crh:n crv:n edge:n"},
    {"fillborders", "", "left:n right:n top:n bottom:n mode:n color:c"},
    {"noise", "", "alls:n allf:w c0s:n c0f:w"},
    {"blend", "", "all_mode:n c0_mode:n c1_mode:n c2_mode:n c3_mode:n all_opacity:n shortest:n"},
    {"remap", "", "format:n"},
    {"alphaextract", "", ""},
    {"alphamerge", "", ""},
    {"maskedmerge", "", "planes:n"},
    {"mix", "", "inputs:n duration:n weights:e"},
    // Sound effects.
    {"acompressor", "", "threshold:n ratio:n attack:n release:n knee:n makeup:n level_in:n mix:n"},
    {"acrusher", "", "bits:n samples:n mix:n mode:n aa:n level_in:n level_out:n"},
    {"aecho", "", "in_gain:n out_gain:n delays:e decays:e"},
    {"aeval", "", "exprs:e channel_layout:w c:w"},
    {"aevalsrc", "", "exprs:e s:n sample_rate:n d:n duration:n"},
    {"afftdn", "", "nr:n nf:n"},
    {"afir", "", "dry:n wet:n gtype:n irgain:n maxir:n"},
    {"agate", "", "threshold:n ratio:n attack:n release:n range:n"},
    {"alimiter", "", "limit:n attack:n release:n level:n level_in:n level_out:n"},
    {"aphaser", "", "in_gain:n out_gain:n delay:n decay:n speed:n type:n"},
    {"apulsator", "", "mode:n amount:n hz:n"},
    {"asoftclip", "", "type:n param:n"},
    {"chorus", "", "in_gain:n out_gain:n delays:e decays:e speeds:e depths:e"},
    {"deesser", "", "i:n m:n f:n s:n"},
    {"equalizer", "", "f:n frequency:n t:n width_type:n w:n width:n g:n gain:n"},
    {"extrastereo", "", "m:n c:n"},
    {"flanger", "", "delay:n depth:n regen:n width:n speed:n shape:n"},
    {"highpass", "", "f:n frequency:n t:n width_type:n w:n width:n p:n poles:n"},
    {"lowpass", "", "f:n frequency:n t:n width_type:n w:n width:n p:n poles:n"},
    {"lowshelf", "", "f:n frequency:n t:n width_type:n w:n width:n g:n gain:n"},
    {"rubberband", "", "pitch:n tempo:n transients:n"},
    {"tremolo", "", "f:n d:n"},
};

// The converter's own filters: exactly what its planner writes for each recipe (deinterlace,
// crop, turns, tone mapping, denoise, stabilise, speed, frame rate, sizes and fits, subtitles,
// GIF palettes, contact sheets, joining, loudness) and the two lavfi sources it fills gaps with.
// Files appear only as side files: the subtitles to burn and the stabiliser's transforms.
constexpr RowText conversion_rows[] = {
    {"split", "outputs", "outputs:n"},
    {"format", "pix_fmts", "pix_fmts:w"},
    {"scale", "w h", "w:e width:e h:e height:e flags:w force_original_aspect_ratio:n force_divisible_by:n"},
    {"setsar", "sar", "sar:e r:e ratio:e"},
    {"setpts", "expr", "expr:e"},
    {"fps", "fps", "fps:r"},
    {"minterpolate", "", "fps:r mi_mode:n mc_mode:n me_mode:n vsbmc:n"},
    {"bwdif", "mode parity deint", "mode:n parity:n deint:n"},
    {"yadif", "mode parity deint", "mode:n parity:n deint:n"},
    {"crop", "out_w out_h x y", "out_w:e w:e out_h:e h:e x:e y:e"},
    {"transpose", "dir passthrough", "dir:n passthrough:n"},
    {"hflip", "", ""},
    {"vflip", "", ""},
    {"zscale", "", "t:w transfer:w npl:n p:w primaries:w m:w matrix:w r:w range:w"},
    {"tonemap", "tonemap param", "tonemap:n param:n desat:n peak:n"},
    {"setparams", "", "color_primaries:w color_trc:w colorspace:w range:w field_mode:w"},
    {"hqdn3d", "luma_spatial chroma_spatial luma_tmp chroma_tmp",
     "luma_spatial:n chroma_spatial:n luma_tmp:n chroma_tmp:n"},
    {"nlmeans", "", "s:n p:n pc:n r:n rc:n"},
    {"vidstabdetect", "", "shakiness:n accuracy:n stepsize:n mincontrast:n result:f"},
    {"vidstabtransform", "", "input:f smoothing:n zoom:n optzoom:n interpol:n crop:n"},
    {"unsharp", "luma_msize_x luma_msize_y luma_amount chroma_msize_x chroma_msize_y chroma_amount",
     "luma_msize_x:n lx:n luma_msize_y:n ly:n luma_amount:n la:n chroma_msize_x:n cx:n chroma_msize_y:n cy:n "
     "chroma_amount:n ca:n"},
    {"deshake", "", "rx:n ry:n edge:n blocksize:n contrast:n search:n"},
    {"subtitles", "filename", "filename:f f:f"},
    {"gblur", "", "sigma:n steps:n sigmaV:n"},
    {"eq", "", "brightness:e contrast:e saturation:e gamma:e"},
    {"overlay", "x y", "x:e y:e format:n eof_action:n shortest:n"},
    {"pad", "width height x y color", "width:e w:e height:e h:e x:e y:e color:c"},
    {"palettegen", "", "max_colors:n stats_mode:n reserve_transparent:n"},
    {"paletteuse", "", "dither:n bayer_scale:n diff_mode:n"},
    {"hwupload", "", ""},
    {"thumbnail", "n", "n:n"},
    {"tile", "layout", "layout:s padding:n margin:n color:c nb_frames:n"},
    {"concat", "", "n:n v:n a:n"},
    {"atempo", "tempo", "tempo:n"},
    {"rubberband", "", "tempo:n pitchq:n pitch:n"},
    {"aresample", "sample_rate", "sample_rate:n"},
    {"aformat", "", "sample_fmts:w f:w sample_rates:w r:w channel_layouts:w cl:w"},
    {"loudnorm", "",
     "I:n i:n TP:n tp:n LRA:n lra:n measured_I:n measured_i:n measured_TP:n measured_tp:n measured_LRA:n "
     "measured_lra:n measured_thresh:n offset:n linear:n print_format:n"},
    {"color", "", "c:c color:c s:s size:s r:r rate:r d:n duration:n"},
    {"anullsrc", "", "r:n sample_rate:n cl:w channel_layout:w d:n duration:n"},
};

// A new kind needs a letter here as well as a case in value_has_kind, which refuses kinds it does
// not handle.
ValueKind kind_of_letter(char c) {
    switch (c) {
        case 'n': return ValueKind::number;
        case 'w': return ValueKind::word;
        case 'c': return ValueKind::colour;
        case 's': return ValueKind::size;
        case 'r': return ValueKind::rate;
        case 'e': return ValueKind::expression;
        case 'f': return ValueKind::side_file;
    }
    // A letter outside the legend is a typo in the table above: stop at once.
    std::abort();
}

// Splits at spaces without copying: the pieces point into text, so they live only as long as it
// does. That holds for the rows, which are string literals. Runs of spaces give no empty words,
// and an empty text gives an empty list, as for filters without options.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto space = text.find(' ');
        auto word = text.substr(0, space);
        if (!word.empty()) out.push_back(word);
        // The last word has no space after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return out;
}

// Taking the array by reference lets the compiler deduce its length, so rows can be added without
// a count to keep in step. A pair such as "w:e" becomes the option "w" of kind expression.
template <std::size_t N>
std::vector<FilterRow> make_table(const RowText (&texts)[N]) {
    std::vector<FilterRow> table;
    for (const auto& text : texts) {
        FilterRow row{.name = text.name, .positional = words(text.positional), .options = {}};
        for (auto pair : words(text.options)) {
            auto colon = pair.find(':');
            // Exactly one character must follow the first colon. In "w:e" the colon is at 1 and
            // the size is 3, which passes; "w", "w:" and "w:ee" all abort.
            if (colon == std::string_view::npos || colon + 2 != pair.size()) std::abort();
            row.options.push_back({pair.substr(0, colon), kind_of_letter(pair.back())});
        }
        // Every positional value lands on an option the row lists.
        for (auto name : row.positional)
            if (find_option(row, name) == nullptr) std::abort();
        table.push_back(std::move(row));
    }
    return table;
}

// Plain ASCII comparisons, independent of the locale. Bytes above 127 are neither digits nor
// letters here, so non-ASCII text fails the checks built on these two.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class F>
bool all(std::string_view s, F f) {
    // all_of is true for an empty range, so emptiness is tested apart. This is what refuses "25/"
    // as a rate and "x1080" as a size.
    return !s.empty() && std::all_of(s.begin(), s.end(), f);
}

// Checks the form by hand and converts nothing. For "-1.5e-3" the sign is dropped, the mantissa
// "1.5" splits into "1" and "5", and the exponent "-3" loses its sign and leaves one digit.
// Hexadecimal fails, since 'x' is not a digit.
bool decimal(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    auto e = s.find_first_of("eE");
    // When there is no exponent, e is npos and substr takes the whole text; the same holds for dot
    // just below.
    std::string_view mantissa = s.substr(0, e);
    auto dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view part = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    // One side of the point may be missing, so ".5" and "5." pass, but "." alone, a bare sign and
    // an empty text do not.
    if (whole.empty() && part.empty()) return false;
    if (!std::all_of(whole.begin(), whole.end(), is_digit) || !std::all_of(part.begin(), part.end(), is_digit))
        return false;
    if (e == std::string_view::npos) return true;
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
    // An 'e' must be followed by one to three digits: "1e" and "1e1000" are refused.
    return all(exponent, is_digit) && exponent.size() <= 3;
}

// Must start with a letter, so a malformed number such as "1x" cannot pass as a name. Only the
// form is checked; whether the option knows the constant is not.
bool constant_name(std::string_view s) {
    return s.size() <= 32 && !s.empty() && is_alpha(s.front()) &&
           all(s, [](char c) { return is_alpha(c) || is_digit(c) || c == '_'; });
}

}  // namespace

// Function-local statics are initialised once even when threads race to the first call. Both
// tables are built then, whichever is asked for, so a bad row in either stops the program at once.
std::span<const FilterRow> filter_table(Table which) {
    static const std::vector<FilterRow> exporting = make_table(rows);
    static const std::vector<FilterRow> conversion = make_table(conversion_rows);
    return which == Table::conversion ? std::span<const FilterRow>(conversion) : std::span<const FilterRow>(exporting);
}

// The match is exact and case-sensitive, and the first row with the name wins, so a second row for
// the same filter in one list would have no effect. Null means the filter is not allowed in that
// table.
const FilterRow* find_filter(std::string_view name, Table which) {
    for (const auto& row : filter_table(which))
        if (row.name == name) return &row;
    return nullptr;
}

// Also used by make_table on a row still being built. The pointer leads into row.options, so it
// must not be kept across a change to that vector.
const OptionRow* find_option(const FilterRow& row, std::string_view name) {
    for (const auto& option : row.options)
        if (option.name == name) return &option;
    return nullptr;
}

// Expects the value as ffmpeg_token left it, with quotes and escapes gone; raw graph text would be
// judged wrongly. An empty value is refused for every kind.
bool value_has_kind(std::string_view v, ValueKind kind) {
    switch (kind) {
        case ValueKind::number:
            // The length is tested first, so an overlong value is refused without being scanned.
            return v.size() <= 32 && (decimal(v) || constant_name(v));
        case ValueKind::word:
            // The '|' admits lists such as "yuv420p|yuva420p". Neither '/' nor ':' is allowed, so
            // a value with a folder in it is refused.
            return v.size() <= 64 && all(v, [](char c) {
                       return is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '+' || c == '-' || c == '|';
                   });
        case ValueKind::colour: {
            auto at = v.find('@');
            std::string_view name = v.substr(0, at);
            std::string_view alpha = at == std::string_view::npos ? std::string_view{"1"} : v.substr(at + 1);
            return name.size() <= 32 && all(name, [](char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '#'; }) &&
                   alpha.size() <= 10 && decimal(alpha);
        }
        case ValueKind::size: {
            auto x = v.find('x');
            // Eleven characters leave room for five digits on each side, as in "12345x12345". The
            // split is at the first 'x', so "1x2x3" fails on the digits of its second part.
            return x != std::string_view::npos && v.size() <= 11 && all(v.substr(0, x), is_digit) &&
                   all(v.substr(x + 1), is_digit);
        }
        case ValueKind::rate: {
            auto slash = v.find('/');
            // decimal refuses an empty text, so it must run before front() is read. "29.97" passes
            // here and "-25" does not.
            if (slash == std::string_view::npos) return v.size() <= 24 && decimal(v) && v.front() != '-';
            // A fraction takes whole numbers without signs on both sides: "30000/1001" passes,
            // "29.97/1" does not.
            return v.size() <= 24 && all(v.substr(0, slash), is_digit) && all(v.substr(slash + 1), is_digit);
        }
        // Allows up to 1,048,576 characters. "if(lt(t,2),0,1)" passes, while "a:b" is refused for
        // its colon.
        case ValueKind::expression:
            // Expressions (';' separates their statements), point lists, channel maps and delay
            // lists. Quotes, backslashes, ':', '[' and ']' never survive ffmpeg's unquoting in what
            // we write, so one here means the text was built to be read differently.
            return v.size() <= (1u << 20) && all(v, [](char c) {
                       return is_alpha(c) || is_digit(c) || c == ' ' || c == '_' || c == '.' || c == '+' || c == '-' ||
                              c == '*' || c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '=' ||
                              c == '!' || c == '^' || c == ',' || c == '|' || c == '%' || c == ';';
                   });
        // check_graph asks the caller's side_file_ok about these values and does not come here
        // with them. Any other caller that passes this kind gets a refusal.
        case ValueKind::side_file:
            return false;
    }
    // Reached only with a value outside the enum, which is refused as well.
    return false;
}

}  // namespace mirvane_lib::ffmpeg_args
