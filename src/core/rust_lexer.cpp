/*
 * Turns Rust source text into tokens and checks it on the way, for a parser that reads item
 * headers and passes over bodies. RustLexer keeps raw pointers into the text (data_, end_ and the
 * cursor p_), and three entry points move p_ forward. next() hands out one token at a time,
 * skipping whitespace and plain comments; skip_trees() passes whole delimited groups without
 * making tokens; scan_header() passes header text until a token that ends it. All three share the
 * same literal, comment, number and UTF-8 checks, which throw RustSyntaxError through fail(), with
 * the line and column worked out by position(). The text must be followed by a NUL byte: most
 * loops read *p with no bounds check, stop on that NUL through the byte tables, and only then
 * compare p with end_. rust_string_value() and rust_doc_value() turn the text of an already
 * checked string literal or doc comment into its value.
 */
#include "core/rust_lexer.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// clang-format off
// Generated from the Unicode character database: the non-ASCII characters that may begin and
// continue an identifier.
constexpr CodeRange kXidStart[] = {
    {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x2C1},
    {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE}, {0x370, 0x374}, {0x376, 0x377},
    {0x37B, 0x37D}, {0x37F, 0x37F}, {0x386, 0x386}, {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1},
    {0x3A3, 0x3F5}, {0x3F7, 0x481}, {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588},
    {0x5D0, 0x5EA}, {0x5EF, 0x5F2}, {0x620, 0x64A}, {0x66E, 0x66F}, {0x671, 0x6D3}, {0x6D5, 0x6D5},
    {0x6E5, 0x6E6}, {0x6EE, 0x6EF}, {0x6FA, 0x6FC}, {0x6FF, 0x6FF}, {0x710, 0x710}, {0x712, 0x72F},
    {0x74D, 0x7A5}, {0x7B1, 0x7B1}, {0x7CA, 0x7EA}, {0x7F4, 0x7F5}, {0x7FA, 0x7FA}, {0x800, 0x815},
    {0x81A, 0x81A}, {0x824, 0x824}, {0x828, 0x828}, {0x840, 0x858}, {0x860, 0x86A}, {0x870, 0x887},
    {0x889, 0x88E}, {0x8A0, 0x8C9}, {0x904, 0x939}, {0x93D, 0x93D}, {0x950, 0x950}, {0x958, 0x961},
    {0x971, 0x980}, {0x985, 0x98C}, {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2},
    {0x9B6, 0x9B9}, {0x9BD, 0x9BD}, {0x9CE, 0x9CE}, {0x9DC, 0x9DD}, {0x9DF, 0x9E1}, {0x9F0, 0x9F1},
    {0x9FC, 0x9FC}, {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30}, {0xA32, 0xA33},
    {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA59, 0xA5C}, {0xA5E, 0xA5E}, {0xA72, 0xA74}, {0xA85, 0xA8D},
    {0xA8F, 0xA91}, {0xA93, 0xAA8}, {0xAAA, 0xAB0}, {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xABD},
    {0xAD0, 0xAD0}, {0xAE0, 0xAE1}, {0xAF9, 0xAF9}, {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28},
    {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39}, {0xB3D, 0xB3D}, {0xB5C, 0xB5D}, {0xB5F, 0xB61},
    {0xB71, 0xB71}, {0xB83, 0xB83}, {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A},
    {0xB9C, 0xB9C}, {0xB9E, 0xB9F}, {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB9}, {0xBD0, 0xBD0},
    {0xC05, 0xC0C}, {0xC0E, 0xC10}, {0xC12, 0xC28}, {0xC2A, 0xC39}, {0xC3D, 0xC3D}, {0xC58, 0xC5A},
    {0xC5D, 0xC5D}, {0xC60, 0xC61}, {0xC80, 0xC80}, {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8},
    {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBD, 0xCBD}, {0xCDD, 0xCDE}, {0xCE0, 0xCE1}, {0xCF1, 0xCF2},
    {0xD04, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD3A}, {0xD3D, 0xD3D}, {0xD4E, 0xD4E}, {0xD54, 0xD56},
    {0xD5F, 0xD61}, {0xD7A, 0xD7F}, {0xD85, 0xD96}, {0xD9A, 0xDB1}, {0xDB3, 0xDBB}, {0xDBD, 0xDBD},
    {0xDC0, 0xDC6}, {0xE01, 0xE30}, {0xE32, 0xE32}, {0xE40, 0xE46}, {0xE81, 0xE82}, {0xE84, 0xE84},
    {0xE86, 0xE8A}, {0xE8C, 0xEA3}, {0xEA5, 0xEA5}, {0xEA7, 0xEB0}, {0xEB2, 0xEB2}, {0xEBD, 0xEBD},
    {0xEC0, 0xEC4}, {0xEC6, 0xEC6}, {0xEDC, 0xEDF}, {0xF00, 0xF00}, {0xF40, 0xF47}, {0xF49, 0xF6C},
    {0xF88, 0xF8C}, {0x1000, 0x102A}, {0x103F, 0x103F}, {0x1050, 0x1055}, {0x105A, 0x105D},
    {0x1061, 0x1061}, {0x1065, 0x1066}, {0x106E, 0x1070}, {0x1075, 0x1081}, {0x108E, 0x108E},
    {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x1248},
    {0x124A, 0x124D}, {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288},
    {0x128A, 0x128D}, {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE}, {0x12C0, 0x12C0},
    {0x12C2, 0x12C5}, {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A},
    {0x1380, 0x138F}, {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F},
    {0x1681, 0x169A}, {0x16A0, 0x16EA}, {0x16EE, 0x16F8}, {0x1700, 0x1711}, {0x171F, 0x1731},
    {0x1740, 0x1751}, {0x1760, 0x176C}, {0x176E, 0x1770}, {0x1780, 0x17B3}, {0x17D7, 0x17D7},
    {0x17DC, 0x17DC}, {0x1820, 0x1878}, {0x1880, 0x18A8}, {0x18AA, 0x18AA}, {0x18B0, 0x18F5},
    {0x1900, 0x191E}, {0x1950, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB}, {0x19B0, 0x19C9},
    {0x1A00, 0x1A16}, {0x1A20, 0x1A54}, {0x1AA7, 0x1AA7}, {0x1B05, 0x1B33}, {0x1B45, 0x1B4C},
    {0x1B83, 0x1BA0}, {0x1BAE, 0x1BAF}, {0x1BBA, 0x1BE5}, {0x1C00, 0x1C23}, {0x1C4D, 0x1C4F},
    {0x1C5A, 0x1C7D}, {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1CE9, 0x1CEC},
    {0x1CEE, 0x1CF3}, {0x1CF5, 0x1CF6}, {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF}, {0x1E00, 0x1F15},
    {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59},
    {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC},
    {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB},
    {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071}, {0x207F, 0x207F},
    {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115},
    {0x2118, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x2139},
    {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2160, 0x2188}, {0x2C00, 0x2CE4},
    {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D},
    {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE},
    {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6},
    {0x2DD8, 0x2DDE}, {0x3005, 0x3007}, {0x3021, 0x3029}, {0x3031, 0x3035}, {0x3038, 0x303C},
    {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F},
    {0x3131, 0x318E}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0xA48C},
    {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA61F}, {0xA62A, 0xA62B}, {0xA640, 0xA66E},
    {0xA67F, 0xA69D}, {0xA6A0, 0xA6EF}, {0xA717, 0xA71F}, {0xA722, 0xA788}, {0xA78B, 0xA7CA},
    {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA801}, {0xA803, 0xA805},
    {0xA807, 0xA80A}, {0xA80C, 0xA822}, {0xA840, 0xA873}, {0xA882, 0xA8B3}, {0xA8F2, 0xA8F7},
    {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE}, {0xA90A, 0xA925}, {0xA930, 0xA946}, {0xA960, 0xA97C},
    {0xA984, 0xA9B2}, {0xA9CF, 0xA9CF}, {0xA9E0, 0xA9E4}, {0xA9E6, 0xA9EF}, {0xA9FA, 0xA9FE},
    {0xAA00, 0xAA28}, {0xAA40, 0xAA42}, {0xAA44, 0xAA4B}, {0xAA60, 0xAA76}, {0xAA7A, 0xAA7A},
    {0xAA7E, 0xAAAF}, {0xAAB1, 0xAAB1}, {0xAAB5, 0xAAB6}, {0xAAB9, 0xAABD}, {0xAAC0, 0xAAC0},
    {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEA}, {0xAAF2, 0xAAF4}, {0xAB01, 0xAB06},
    {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A},
    {0xAB5C, 0xAB69}, {0xAB70, 0xABE2}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB},
    {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB1D},
    {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41},
    {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFC5D}, {0xFC64, 0xFD3D}, {0xFD50, 0xFD8F},
    {0xFD92, 0xFDC7}, {0xFDF0, 0xFDF9}, {0xFE71, 0xFE71}, {0xFE73, 0xFE73}, {0xFE77, 0xFE77},
    {0xFE79, 0xFE79}, {0xFE7B, 0xFE7B}, {0xFE7D, 0xFE7D}, {0xFE7F, 0xFEFC}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A}, {0xFF66, 0xFF9D}, {0xFFA0, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0x10000, 0x1000B}, {0x1000D, 0x10026}, {0x10028, 0x1003A},
    {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D}, {0x10080, 0x100FA},
    {0x10140, 0x10174}, {0x10280, 0x1029C}, {0x102A0, 0x102D0}, {0x10300, 0x1031F},
    {0x1032D, 0x1034A}, {0x10350, 0x10375}, {0x10380, 0x1039D}, {0x103A0, 0x103C3},
    {0x103C8, 0x103CF}, {0x103D1, 0x103D5}, {0x10400, 0x1049D}, {0x104B0, 0x104D3},
    {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A},
    {0x1057C, 0x1058A}, {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1},
    {0x105A3, 0x105B1}, {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x10600, 0x10736},
    {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785}, {0x10787, 0x107B0},
    {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876},
    {0x10880, 0x1089E}, {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x10900, 0x10915},
    {0x10920, 0x10939}, {0x10980, 0x109B7}, {0x109BE, 0x109BF}, {0x10A00, 0x10A00},
    {0x10A10, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35}, {0x10A60, 0x10A7C},
    {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE4}, {0x10B00, 0x10B35},
    {0x10B40, 0x10B55}, {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10C48},
    {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2}, {0x10D00, 0x10D23}, {0x10E80, 0x10EA9},
    {0x10EB0, 0x10EB1}, {0x10F00, 0x10F1C}, {0x10F27, 0x10F27}, {0x10F30, 0x10F45},
    {0x10F70, 0x10F81}, {0x10FB0, 0x10FC4}, {0x10FE0, 0x10FF6}, {0x11003, 0x11037},
    {0x11071, 0x11072}, {0x11075, 0x11075}, {0x11083, 0x110AF}, {0x110D0, 0x110E8},
    {0x11103, 0x11126}, {0x11144, 0x11144}, {0x11147, 0x11147}, {0x11150, 0x11172},
    {0x11176, 0x11176}, {0x11183, 0x111B2}, {0x111C1, 0x111C4}, {0x111DA, 0x111DA},
    {0x111DC, 0x111DC}, {0x11200, 0x11211}, {0x11213, 0x1122B}, {0x11280, 0x11286},
    {0x11288, 0x11288}, {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A8},
    {0x112B0, 0x112DE}, {0x11305, 0x1130C}, {0x1130F, 0x11310}, {0x11313, 0x11328},
    {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339}, {0x1133D, 0x1133D},
    {0x11350, 0x11350}, {0x1135D, 0x11361}, {0x11400, 0x11434}, {0x11447, 0x1144A},
    {0x1145F, 0x11461}, {0x11480, 0x114AF}, {0x114C4, 0x114C5}, {0x114C7, 0x114C7},
    {0x11580, 0x115AE}, {0x115D8, 0x115DB}, {0x11600, 0x1162F}, {0x11644, 0x11644},
    {0x11680, 0x116AA}, {0x116B8, 0x116B8}, {0x11700, 0x1171A}, {0x11740, 0x11746},
    {0x11800, 0x1182B}, {0x118A0, 0x118DF}, {0x118FF, 0x11906}, {0x11909, 0x11909},
    {0x1190C, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x1192F}, {0x1193F, 0x1193F},
    {0x11941, 0x11941}, {0x119A0, 0x119A7}, {0x119AA, 0x119D0}, {0x119E1, 0x119E1},
    {0x119E3, 0x119E3}, {0x11A00, 0x11A00}, {0x11A0B, 0x11A32}, {0x11A3A, 0x11A3A},
    {0x11A50, 0x11A50}, {0x11A5C, 0x11A89}, {0x11A9D, 0x11A9D}, {0x11AB0, 0x11AF8},
    {0x11C00, 0x11C08}, {0x11C0A, 0x11C2E}, {0x11C40, 0x11C40}, {0x11C72, 0x11C8F},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D30}, {0x11D46, 0x11D46},
    {0x11D60, 0x11D65}, {0x11D67, 0x11D68}, {0x11D6A, 0x11D89}, {0x11D98, 0x11D98},
    {0x11EE0, 0x11EF2}, {0x11FB0, 0x11FB0}, {0x12000, 0x12399}, {0x12400, 0x1246E},
    {0x12480, 0x12543}, {0x12F90, 0x12FF0}, {0x13000, 0x1342E}, {0x14400, 0x14646},
    {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A70, 0x16ABE}, {0x16AD0, 0x16AED},
    {0x16B00, 0x16B2F}, {0x16B40, 0x16B43}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F},
    {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A}, {0x16F50, 0x16F50}, {0x16F93, 0x16F9F},
    {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x17000, 0x187F7}, {0x18800, 0x18CD5},
    {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE},
    {0x1B000, 0x1B122}, {0x1B150, 0x1B152}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB},
    {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99},
    {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2},
    {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB},
    {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514},
    {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544},
    {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0},
    {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734},
    {0x1D736, 0x1D74E}, {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8},
    {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB}, {0x1DF00, 0x1DF1E}, {0x1E100, 0x1E12C},
    {0x1E137, 0x1E13D}, {0x1E14E, 0x1E14E}, {0x1E290, 0x1E2AD}, {0x1E2C0, 0x1E2EB},
    {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE},
    {0x1E800, 0x1E8C4}, {0x1E900, 0x1E943}, {0x1E94B, 0x1E94B}, {0x1EE00, 0x1EE03},
    {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24}, {0x1EE27, 0x1EE27},
    {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B},
    {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B},
    {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57},
    {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D}, {0x1EE5F, 0x1EE5F},
    {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A}, {0x1EE6C, 0x1EE72},
    {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89},
    {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB},
    {0x20000, 0x2A6DF}, {0x2A700, 0x2B738}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1},
    {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
};
// Looked up only for code points of 0x80 and above, through in_ranges(); ASCII identifier
// characters come from kTables.ident_continue instead.
constexpr CodeRange kXidContinue[] = {
    {0xAA, 0xAA}, {0xB5, 0xB5}, {0xB7, 0xB7}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6},
    {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE}, {0x300, 0x374},
    {0x376, 0x377}, {0x37B, 0x37D}, {0x37F, 0x37F}, {0x386, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1},
    {0x3A3, 0x3F5}, {0x3F7, 0x481}, {0x483, 0x487}, {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559},
    {0x560, 0x588}, {0x591, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5C7},
    {0x5D0, 0x5EA}, {0x5EF, 0x5F2}, {0x610, 0x61A}, {0x620, 0x669}, {0x66E, 0x6D3}, {0x6D5, 0x6DC},
    {0x6DF, 0x6E8}, {0x6EA, 0x6FC}, {0x6FF, 0x6FF}, {0x710, 0x74A}, {0x74D, 0x7B1}, {0x7C0, 0x7F5},
    {0x7FA, 0x7FA}, {0x7FD, 0x7FD}, {0x800, 0x82D}, {0x840, 0x85B}, {0x860, 0x86A}, {0x870, 0x887},
    {0x889, 0x88E}, {0x898, 0x8E1}, {0x8E3, 0x963}, {0x966, 0x96F}, {0x971, 0x983}, {0x985, 0x98C},
    {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9}, {0x9BC, 0x9C4},
    {0x9C7, 0x9C8}, {0x9CB, 0x9CE}, {0x9D7, 0x9D7}, {0x9DC, 0x9DD}, {0x9DF, 0x9E3}, {0x9E6, 0x9F1},
    {0x9FC, 0x9FC}, {0x9FE, 0x9FE}, {0xA01, 0xA03}, {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28},
    {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA3C, 0xA3C}, {0xA3E, 0xA42},
    {0xA47, 0xA48}, {0xA4B, 0xA4D}, {0xA51, 0xA51}, {0xA59, 0xA5C}, {0xA5E, 0xA5E}, {0xA66, 0xA75},
    {0xA81, 0xA83}, {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8}, {0xAAA, 0xAB0}, {0xAB2, 0xAB3},
    {0xAB5, 0xAB9}, {0xABC, 0xAC5}, {0xAC7, 0xAC9}, {0xACB, 0xACD}, {0xAD0, 0xAD0}, {0xAE0, 0xAE3},
    {0xAE6, 0xAEF}, {0xAF9, 0xAFF}, {0xB01, 0xB03}, {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28},
    {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39}, {0xB3C, 0xB44}, {0xB47, 0xB48}, {0xB4B, 0xB4D},
    {0xB55, 0xB57}, {0xB5C, 0xB5D}, {0xB5F, 0xB63}, {0xB66, 0xB6F}, {0xB71, 0xB71}, {0xB82, 0xB83},
    {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C}, {0xB9E, 0xB9F},
    {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB9}, {0xBBE, 0xBC2}, {0xBC6, 0xBC8}, {0xBCA, 0xBCD},
    {0xBD0, 0xBD0}, {0xBD7, 0xBD7}, {0xBE6, 0xBEF}, {0xC00, 0xC0C}, {0xC0E, 0xC10}, {0xC12, 0xC28},
    {0xC2A, 0xC39}, {0xC3C, 0xC44}, {0xC46, 0xC48}, {0xC4A, 0xC4D}, {0xC55, 0xC56}, {0xC58, 0xC5A},
    {0xC5D, 0xC5D}, {0xC60, 0xC63}, {0xC66, 0xC6F}, {0xC80, 0xC83}, {0xC85, 0xC8C}, {0xC8E, 0xC90},
    {0xC92, 0xCA8}, {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBC, 0xCC4}, {0xCC6, 0xCC8}, {0xCCA, 0xCCD},
    {0xCD5, 0xCD6}, {0xCDD, 0xCDE}, {0xCE0, 0xCE3}, {0xCE6, 0xCEF}, {0xCF1, 0xCF2}, {0xD00, 0xD0C},
    {0xD0E, 0xD10}, {0xD12, 0xD44}, {0xD46, 0xD48}, {0xD4A, 0xD4E}, {0xD54, 0xD57}, {0xD5F, 0xD63},
    {0xD66, 0xD6F}, {0xD7A, 0xD7F}, {0xD81, 0xD83}, {0xD85, 0xD96}, {0xD9A, 0xDB1}, {0xDB3, 0xDBB},
    {0xDBD, 0xDBD}, {0xDC0, 0xDC6}, {0xDCA, 0xDCA}, {0xDCF, 0xDD4}, {0xDD6, 0xDD6}, {0xDD8, 0xDDF},
    {0xDE6, 0xDEF}, {0xDF2, 0xDF3}, {0xE01, 0xE3A}, {0xE40, 0xE4E}, {0xE50, 0xE59}, {0xE81, 0xE82},
    {0xE84, 0xE84}, {0xE86, 0xE8A}, {0xE8C, 0xEA3}, {0xEA5, 0xEA5}, {0xEA7, 0xEBD}, {0xEC0, 0xEC4},
    {0xEC6, 0xEC6}, {0xEC8, 0xECD}, {0xED0, 0xED9}, {0xEDC, 0xEDF}, {0xF00, 0xF00}, {0xF18, 0xF19},
    {0xF20, 0xF29}, {0xF35, 0xF35}, {0xF37, 0xF37}, {0xF39, 0xF39}, {0xF3E, 0xF47}, {0xF49, 0xF6C},
    {0xF71, 0xF84}, {0xF86, 0xF97}, {0xF99, 0xFBC}, {0xFC6, 0xFC6}, {0x1000, 0x1049},
    {0x1050, 0x109D}, {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA},
    {0x10FC, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D},
    {0x1260, 0x1288}, {0x128A, 0x128D}, {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE},
    {0x12C0, 0x12C0}, {0x12C2, 0x12C5}, {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315},
    {0x1318, 0x135A}, {0x135D, 0x135F}, {0x1369, 0x1371}, {0x1380, 0x138F}, {0x13A0, 0x13F5},
    {0x13F8, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA},
    {0x16EE, 0x16F8}, {0x1700, 0x1715}, {0x171F, 0x1734}, {0x1740, 0x1753}, {0x1760, 0x176C},
    {0x176E, 0x1770}, {0x1772, 0x1773}, {0x1780, 0x17D3}, {0x17D7, 0x17D7}, {0x17DC, 0x17DD},
    {0x17E0, 0x17E9}, {0x180B, 0x180D}, {0x180F, 0x1819}, {0x1820, 0x1878}, {0x1880, 0x18AA},
    {0x18B0, 0x18F5}, {0x1900, 0x191E}, {0x1920, 0x192B}, {0x1930, 0x193B}, {0x1946, 0x196D},
    {0x1970, 0x1974}, {0x1980, 0x19AB}, {0x19B0, 0x19C9}, {0x19D0, 0x19DA}, {0x1A00, 0x1A1B},
    {0x1A20, 0x1A5E}, {0x1A60, 0x1A7C}, {0x1A7F, 0x1A89}, {0x1A90, 0x1A99}, {0x1AA7, 0x1AA7},
    {0x1AB0, 0x1ABD}, {0x1ABF, 0x1ACE}, {0x1B00, 0x1B4C}, {0x1B50, 0x1B59}, {0x1B6B, 0x1B73},
    {0x1B80, 0x1BF3}, {0x1C00, 0x1C37}, {0x1C40, 0x1C49}, {0x1C4D, 0x1C7D}, {0x1C80, 0x1C88},
    {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CFA}, {0x1D00, 0x1F15},
    {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59},
    {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC},
    {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB},
    {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x203F, 0x2040}, {0x2054, 0x2054},
    {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x20D0, 0x20DC}, {0x20E1, 0x20E1},
    {0x20E5, 0x20F0}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115},
    {0x2118, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x2139},
    {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2160, 0x2188}, {0x2C00, 0x2CE4},
    {0x2CEB, 0x2CF3}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67},
    {0x2D6F, 0x2D6F}, {0x2D7F, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE}, {0x2DB0, 0x2DB6},
    {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE},
    {0x2DE0, 0x2DFF}, {0x3005, 0x3007}, {0x3021, 0x302F}, {0x3031, 0x3035}, {0x3038, 0x303C},
    {0x3041, 0x3096}, {0x3099, 0x309A}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF},
    {0x3105, 0x312F}, {0x3131, 0x318E}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF},
    {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA62B}, {0xA640, 0xA66F},
    {0xA674, 0xA67D}, {0xA67F, 0xA6F1}, {0xA717, 0xA71F}, {0xA722, 0xA788}, {0xA78B, 0xA7CA},
    {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA827}, {0xA82C, 0xA82C},
    {0xA840, 0xA873}, {0xA880, 0xA8C5}, {0xA8D0, 0xA8D9}, {0xA8E0, 0xA8F7}, {0xA8FB, 0xA8FB},
    {0xA8FD, 0xA92D}, {0xA930, 0xA953}, {0xA960, 0xA97C}, {0xA980, 0xA9C0}, {0xA9CF, 0xA9D9},
    {0xA9E0, 0xA9FE}, {0xAA00, 0xAA36}, {0xAA40, 0xAA4D}, {0xAA50, 0xAA59}, {0xAA60, 0xAA76},
    {0xAA7A, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEF}, {0xAAF2, 0xAAF6}, {0xAB01, 0xAB06},
    {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A},
    {0xAB5C, 0xAB69}, {0xAB70, 0xABEA}, {0xABEC, 0xABED}, {0xABF0, 0xABF9}, {0xAC00, 0xD7A3},
    {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFB00, 0xFB06},
    {0xFB13, 0xFB17}, {0xFB1D, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E},
    {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFC5D}, {0xFC64, 0xFD3D},
    {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDF9}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFE33, 0xFE34}, {0xFE4D, 0xFE4F}, {0xFE71, 0xFE71}, {0xFE73, 0xFE73}, {0xFE77, 0xFE77},
    {0xFE79, 0xFE79}, {0xFE7B, 0xFE7B}, {0xFE7D, 0xFE7D}, {0xFE7F, 0xFEFC}, {0xFF10, 0xFF19},
    {0xFF21, 0xFF3A}, {0xFF3F, 0xFF3F}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7},
    {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0x10000, 0x1000B}, {0x1000D, 0x10026},
    {0x10028, 0x1003A}, {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D},
    {0x10080, 0x100FA}, {0x10140, 0x10174}, {0x101FD, 0x101FD}, {0x10280, 0x1029C},
    {0x102A0, 0x102D0}, {0x102E0, 0x102E0}, {0x10300, 0x1031F}, {0x1032D, 0x1034A},
    {0x10350, 0x1037A}, {0x10380, 0x1039D}, {0x103A0, 0x103C3}, {0x103C8, 0x103CF},
    {0x103D1, 0x103D5}, {0x10400, 0x1049D}, {0x104A0, 0x104A9}, {0x104B0, 0x104D3},
    {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A},
    {0x1057C, 0x1058A}, {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1},
    {0x105A3, 0x105B1}, {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x10600, 0x10736},
    {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785}, {0x10787, 0x107B0},
    {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876},
    {0x10880, 0x1089E}, {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x10900, 0x10915},
    {0x10920, 0x10939}, {0x10980, 0x109B7}, {0x109BE, 0x109BF}, {0x10A00, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35},
    {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x10A60, 0x10A7C}, {0x10A80, 0x10A9C},
    {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE6}, {0x10B00, 0x10B35}, {0x10B40, 0x10B55},
    {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2},
    {0x10CC0, 0x10CF2}, {0x10D00, 0x10D27}, {0x10D30, 0x10D39}, {0x10E80, 0x10EA9},
    {0x10EAB, 0x10EAC}, {0x10EB0, 0x10EB1}, {0x10F00, 0x10F1C}, {0x10F27, 0x10F27},
    {0x10F30, 0x10F50}, {0x10F70, 0x10F85}, {0x10FB0, 0x10FC4}, {0x10FE0, 0x10FF6},
    {0x11000, 0x11046}, {0x11066, 0x11075}, {0x1107F, 0x110BA}, {0x110C2, 0x110C2},
    {0x110D0, 0x110E8}, {0x110F0, 0x110F9}, {0x11100, 0x11134}, {0x11136, 0x1113F},
    {0x11144, 0x11147}, {0x11150, 0x11173}, {0x11176, 0x11176}, {0x11180, 0x111C4},
    {0x111C9, 0x111CC}, {0x111CE, 0x111DA}, {0x111DC, 0x111DC}, {0x11200, 0x11211},
    {0x11213, 0x11237}, {0x1123E, 0x1123E}, {0x11280, 0x11286}, {0x11288, 0x11288},
    {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A8}, {0x112B0, 0x112EA},
    {0x112F0, 0x112F9}, {0x11300, 0x11303}, {0x11305, 0x1130C}, {0x1130F, 0x11310},
    {0x11313, 0x11328}, {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339},
    {0x1133B, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11350, 0x11350},
    {0x11357, 0x11357}, {0x1135D, 0x11363}, {0x11366, 0x1136C}, {0x11370, 0x11374},
    {0x11400, 0x1144A}, {0x11450, 0x11459}, {0x1145E, 0x11461}, {0x11480, 0x114C5},
    {0x114C7, 0x114C7}, {0x114D0, 0x114D9}, {0x11580, 0x115B5}, {0x115B8, 0x115C0},
    {0x115D8, 0x115DD}, {0x11600, 0x11640}, {0x11644, 0x11644}, {0x11650, 0x11659},
    {0x11680, 0x116B8}, {0x116C0, 0x116C9}, {0x11700, 0x1171A}, {0x1171D, 0x1172B},
    {0x11730, 0x11739}, {0x11740, 0x11746}, {0x11800, 0x1183A}, {0x118A0, 0x118E9},
    {0x118FF, 0x11906}, {0x11909, 0x11909}, {0x1190C, 0x11913}, {0x11915, 0x11916},
    {0x11918, 0x11935}, {0x11937, 0x11938}, {0x1193B, 0x11943}, {0x11950, 0x11959},
    {0x119A0, 0x119A7}, {0x119AA, 0x119D7}, {0x119DA, 0x119E1}, {0x119E3, 0x119E4},
    {0x11A00, 0x11A3E}, {0x11A47, 0x11A47}, {0x11A50, 0x11A99}, {0x11A9D, 0x11A9D},
    {0x11AB0, 0x11AF8}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C36}, {0x11C38, 0x11C40},
    {0x11C50, 0x11C59}, {0x11C72, 0x11C8F}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D36}, {0x11D3A, 0x11D3A},
    {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D47}, {0x11D50, 0x11D59}, {0x11D60, 0x11D65},
    {0x11D67, 0x11D68}, {0x11D6A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D98},
    {0x11DA0, 0x11DA9}, {0x11EE0, 0x11EF6}, {0x11FB0, 0x11FB0}, {0x12000, 0x12399},
    {0x12400, 0x1246E}, {0x12480, 0x12543}, {0x12F90, 0x12FF0}, {0x13000, 0x1342E},
    {0x14400, 0x14646}, {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A60, 0x16A69},
    {0x16A70, 0x16ABE}, {0x16AC0, 0x16AC9}, {0x16AD0, 0x16AED}, {0x16AF0, 0x16AF4},
    {0x16B00, 0x16B36}, {0x16B40, 0x16B43}, {0x16B50, 0x16B59}, {0x16B63, 0x16B77},
    {0x16B7D, 0x16B8F}, {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A}, {0x16F4F, 0x16F87},
    {0x16F8F, 0x16F9F}, {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE4}, {0x16FF0, 0x16FF1},
    {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B150, 0x1B152},
    {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C},
    {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99}, {0x1BC9D, 0x1BC9E}, {0x1CF00, 0x1CF2D},
    {0x1CF30, 0x1CF46}, {0x1D165, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1D400, 0x1D454},
    {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6},
    {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3},
    {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C},
    {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546},
    {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0}, {0x1D6C2, 0x1D6DA},
    {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E},
    {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2},
    {0x1D7C4, 0x1D7CB}, {0x1D7CE, 0x1D7FF}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF},
    {0x1DF00, 0x1DF1E}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021},
    {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E100, 0x1E12C}, {0x1E130, 0x1E13D},
    {0x1E140, 0x1E149}, {0x1E14E, 0x1E14E}, {0x1E290, 0x1E2AE}, {0x1E2C0, 0x1E2F9},
    {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE},
    {0x1E800, 0x1E8C4}, {0x1E8D0, 0x1E8D6}, {0x1E900, 0x1E94B}, {0x1E950, 0x1E959},
    {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24},
    {0x1EE27, 0x1EE27}, {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39},
    {0x1EE3B, 0x1EE3B}, {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49},
    {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54},
    {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D},
    {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A},
    {0x1EE6C, 0x1EE72}, {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E},
    {0x1EE80, 0x1EE89}, {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9},
    {0x1EEAB, 0x1EEBB}, {0x1FBF0, 0x1FBF9}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B738},
    {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D},
    {0x30000, 0x3134A}, {0xE0100, 0xE01EF},
};
// clang-format on

enum CharClass : uint8_t { kBad, kSpace, kIdent, kDigit, kDoubleQuote, kQuote, kSlash, kOpen, kClose, kPunct, kHigh };

// In every table NUL (which also ends the text) stops the scan that uses it.
struct Tables {
    // The class of each byte, which picks the branch taken in next(), skip_trees() and
    // scan_header(). A byte that no list in the constructor names stays kBad: a backslash, a
    // backquote, a control byte or NUL. Such a byte is an error unless it sits at end_.
    CharClass cls[256];
    // True for ASCII letters, digits and `_`, the bytes that continue an identifier. Non-ASCII
    // bytes are false, so the fast loops stop on them and hand over to identifier_rest(), which
    // decodes the character and asks is_xid_continue().
    bool ident_continue[256];
    bool plain[256];             // whitespace and punctuation other than `/`: nothing to check
    bool in_line_comment[256];   // passed over in a line comment: ASCII other than NUL, CR and LF
    bool in_block_comment[256];  // passed over in a block comment: ASCII other than NUL, CR, `*` and `/`
    // Tab, line feed and the other control bytes also stop this fast loop, but quoted() simply
    // steps over them. Only CR, a NUL in a C string, the backslash, the quote and non-ASCII bytes
    // get checks of their own.
    bool in_string[256];         // passed over in a quoted literal: printable ASCII other than `"`, `\`
    bool in_raw_string[256];     // passed over in a raw literal: ASCII other than NUL, CR and `"`
    // Passed over in a body: whitespace, letters, `_` and punctuation other than `/` and `#`.
    bool in_body[256];
    // Every array starts zeroed, which is false or kBad, the first enumerator. cls is then filled
    // completely before the derived tables, because plain and in_body are computed from it.
    constexpr Tables()
        : cls{},
          ident_continue{},
          plain{},
          in_line_comment{},
          in_block_comment{},
          in_string{},
          in_raw_string{},
          in_body{} {
        // High bytes start as kHigh so that the scanners decode them as UTF-8. Every other byte
        // starts as kBad until one of the lists below claims it.
        for (int c = 0; c < 256; ++c) {
            cls[c] = c >= 0x80 ? kHigh : kBad;
            ident_continue[c] = false;
        }
        // Only ASCII whitespace is classed here. The few non-ASCII characters the language also
        // counts as whitespace are found after decoding, in non_ascii().
        for (char c : std::string_view(" \t\n\r\v\f")) cls[static_cast<unsigned char>(c)] = kSpace;
        // Letters both begin and continue an identifier. Digits only continue one, because a digit
        // classed kDigit starts a number.
        for (int c = 'a'; c <= 'z'; ++c) cls[c] = kIdent, ident_continue[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) cls[c] = kIdent, ident_continue[c] = true;
        for (int c = '0'; c <= '9'; ++c) cls[c] = kDigit, ident_continue[c] = true;
        // `_` begins an identifier in this table even though is_xid_start() answers no for it, so
        // `_` and `_x` both reach the identifier branch of next().
        cls[static_cast<unsigned char>('_')] = kIdent;
        ident_continue[static_cast<unsigned char>('_')] = true;
        cls[static_cast<unsigned char>('"')] = kDoubleQuote;
        cls[static_cast<unsigned char>('\'')] = kQuote;
        cls[static_cast<unsigned char>('/')] = kSlash;
        // `/` is kept out of kPunct and classed on its own because it may begin a comment; each
        // scanner looks at the byte after it.
        for (char c : std::string_view("([{")) cls[static_cast<unsigned char>(c)] = kOpen;
        for (char c : std::string_view(")]}")) cls[static_cast<unsigned char>(c)] = kClose;
        for (char c : std::string_view("+-*%^!&|=<>@.,;:#$?~")) cls[static_cast<unsigned char>(c)] = kPunct;
        // Runs after cls is complete. in_body leaves out `#` because it may end a raw-literal
        // prefix such as `r#` or `br#`. skip_trees() then looks back from the `#` for that prefix,
        // as it does from a quote.
        for (int c = 0; c < 256; ++c) {
            plain[c] = cls[c] == kSpace || cls[c] == kPunct;
            in_line_comment[c] = c > 0 && c < 0x80 && c != '\r' && c != '\n';
            in_block_comment[c] = c > 0 && c < 0x80 && c != '\r' && c != '*' && c != '/';
            in_string[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
            in_raw_string[c] = c > 0 && c < 0x80 && c != '\r' && c != '"';
            in_body[c] = (plain[c] && c != '#') || cls[c] == kIdent;
        }
    }
};
// Built at compile time, so every lookup reads a constant table and nothing is set up at startup.
constexpr Tables kTables;

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a byte that is not a hexadecimal digit. The lexer's callers test for a negative
// value before using the result; rust_string_value() does not, since it reads escapes the lexer
// has already checked.
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters besides ASCII whitespace that the language counts as whitespace.
inline bool is_rust_extra_white_space(uint32_t c) {
    return c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// kExpectedToken is the message for a byte that can begin no token. kBareCr is for a carriage
// return without a line feed after it where the language forbids that.
const char* const kExpectedToken = "expected a token (an identifier, literal, punctuation or delimiter)";
const char* const kBareCr =
    "expected a line feed after the carriage return (a bare carriage return is not allowed here)";

// Copies text with every CR LF read as LF.
void append_lf(std::string& out, std::string_view text) {
    // Reserves room for the whole text, the most it can copy. A CR is dropped only when an LF
    // follows it, so "a\r\nb\rc" becomes "a\nb\rc", and a CR at the very end is kept.
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
}

}  // namespace

// Accepts ASCII letters only. `_` is left to the callers, which test for it on their own: next()
// through its kIdent class, quote_mark() by an explicit check.
bool is_xid_start(uint32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return in_ranges(kXidStart, c);
}

// ASCII goes through the byte table, larger code points through the generated ranges.
bool is_xid_continue(uint32_t c) {
    if (c < 0x80) return kTables.ident_continue[c];
    return in_ranges(kXidContinue, c);
}

// Offsets are kept as uint32_t, so a text is refused unless every offset into it fits with room to
// spare.
RustLexer::RustLexer(std::string_view source) : src_(source) {
    if (source.size() >= 0xFFFFFFF0u)
        throw RustSyntaxError("line 1, column 1: expected a source text smaller than 4 GiB", 1, 1);
    // The bytes are viewed as unsigned char so that each one can index the 256-entry tables
    // directly.
    data_ = reinterpret_cast<const unsigned char*>(source.data());
    end_ = data_ + source.size();
    p_ = data_;
    if (source.size() >= 3 && data_[0] == 0xEF && data_[1] == 0xBB && data_[2] == 0xBF) {
        p_ += 3;
        base_ = 3;
    }
    // The position cache starts at base_. position() resets it to the same place whenever it is
    // asked about an earlier offset.
    pos_offset_ = base_;
    // Runs after the byte order mark is skipped, so a shebang line is recognised after a mark too.
    skip_shebang();
}

// Only a `#!` at the very start of the text, after any byte order mark, can begin a shebang line.
// Anywhere else `#!` is ordinary punctuation.
void RustLexer::skip_shebang() {
    if (end_ - p_ < 2 || p_[0] != '#' || p_[1] != '!') return;
    // `#!` followed (after whitespace and comments) by `[` begins an inner attribute instead.
    const unsigned char* q = p_ + 2;
    // q looks past `#!` without moving p_. p_ moves only if the text turns out to begin with a
    // shebang line.
    for (;;) {
        while (q < end_ && kTables.cls[*q] == kSpace) ++q;
        // Doc comments are tokens: they end the look, as anything else but `[` does.
        const bool line_doc = end_ - q >= 3 && q[0] == '/' && q[1] == '/' &&
                              (q[2] == '!' || (q[2] == '/' && !(end_ - q >= 4 && q[3] == '/')));
        const bool block_doc = end_ - q >= 3 && q[0] == '/' && q[1] == '*' &&
                               (q[2] == '!' || (end_ - q >= 4 && q[2] == '*' && q[3] != '*' && q[3] != '/'));
        // So "#! /// x" is a shebang line. By contrast, "#! // x" followed by a line starting with
        // `[` is an inner attribute.
        if (line_doc || block_doc) break;
        // A plain line comment is passed up to its line feed. The whitespace step at the top of
        // the loop then passes the line feed itself, so the look goes on to the next line.
        if (end_ - q >= 2 && q[0] == '/' && q[1] == '/') {
            while (q < end_ && *q != '\n') ++q;
            continue;
        }
        if (end_ - q >= 2 && q[0] == '/' && q[1] == '*') {
            int depth = 1;
            q += 2;
            while (q < end_ && depth > 0) {
                if (end_ - q >= 2 && q[0] == '*' && q[1] == '/')
                    --depth, q += 2;
                else if (end_ - q >= 2 && q[0] == '/' && q[1] == '*')
                    ++depth, q += 2;
                else
                    ++q;
            }
            continue;
        }
        break;
    }
    // For an inner attribute p_ is left on the `#`, so next() lexes `#`, `!` and `[` as ordinary
    // tokens.
    if (q < end_ && *q == '[') return;
    // The shebang line is passed up to, but not past, its line feed, which next() then skips as
    // whitespace. With no line feed the whole text is the shebang. The skipped bytes are not
    // checked for UTF-8 here.
    const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
    p_ = nl ? static_cast<const unsigned char*>(nl) : end_;
}

// Gives the line and column, both counted from 1, of a byte offset. Columns count code points,
// that is, every byte that is not a UTF-8 continuation byte. The count runs forward from the last
// offset asked for (pos_offset_, pos_line_, pos_column_), and the offset is first clamped to the
// range from base_ to the text's size.
RustPosition RustLexer::position(uint32_t offset) {
    offset = std::min<uint32_t>(offset, static_cast<uint32_t>(src_.size()));
    offset = std::max(offset, base_);
    // Asking about an earlier offset restarts the count from the start of the text, just after any
    // byte order mark.
    if (offset < pos_offset_) {
        pos_offset_ = base_;
        pos_line_ = 1;
        pos_column_ = 1;
    }
    const unsigned char* from = data_ + pos_offset_;
    const unsigned char* to = data_ + offset;
    if (to - from < 128) {
        // Offsets asked for are mostly close together.
        for (const unsigned char* q = from; q < to; ++q) {
            if (*q == '\n') {
                ++pos_line_;
                pos_column_ = 1;
            } else if ((*q & 0xC0) != 0x80) {
                ++pos_column_;
            }
        }
        pos_offset_ = offset;
        return RustPosition{pos_line_, pos_column_};
    }
    // For a longer stretch, memchr finds the line feeds quickly, and only the bytes after the last
    // one are counted for the column.
    const unsigned char* last_newline = nullptr;
    for (const unsigned char* q = from; q < to;) {
        const void* nl = std::memchr(q, '\n', static_cast<size_t>(to - q));
        if (!nl) break;
        ++pos_line_;
        last_newline = static_cast<const unsigned char*>(nl);
        q = last_newline + 1;
    }
    // With a line feed in the stretch, the column restarts at 1 from the byte after it. Without
    // one, the cached column just keeps counting.
    if (last_newline) {
        pos_column_ = 1;
        from = last_newline + 1;
    }
    for (const unsigned char* q = from; q < to; ++q) {
        if ((*q & 0xC0) != 0x80) ++pos_column_;
    }
    pos_offset_ = offset;
    return RustPosition{pos_line_, pos_column_};
}

// Never returns. It puts "line L, column C: " before the message and throws RustSyntaxError
// carrying the same line and column.
void RustLexer::fail(uint32_t offset, std::string_view expected) {
    RustPosition pos = position(offset);
    std::string message = "line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column) + ": ";
    message += expected;
    throw RustSyntaxError(std::move(message), pos.line, pos.column);
}

// Decodes one UTF-8 sequence at p, whose lead byte is at least 0x80, and sets `length` to its byte
// count. The allowed range of the second byte depends on the lead byte, which rejects overlong
// forms, surrogates and code points above 10FFFF. Example: E2 82 AC gives length 3 and the value
// (2 << 12) | (2 << 6) | 0x2C = 0x20AC.
uint32_t RustLexer::decode(const unsigned char* p, int& length) {
    const unsigned char c = *p;
    const ptrdiff_t left = end_ - p;
    // Each continuation byte is checked against end_, so a sequence cut short by the end of the
    // text fails at its lead byte.
    auto cont = [&](int i, unsigned char lo, unsigned char hi) { return i < left && p[i] >= lo && p[i] <= hi; };
    if (c >= 0xC2 && c <= 0xDF && cont(1, 0x80, 0xBF)) {
        length = 2;
        return ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (cont(1, lo, hi) && cont(2, 0x80, 0xBF)) {
            length = 3;
            return ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        }
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) {
            length = 4;
            return ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        }
    }
    // Every other lead byte fails here: a stray continuation byte, C0, C1, F5 and above, or a lead
    // byte whose continuation bytes are out of range. The error points at the lead byte.
    fail(offset_of(p), "expected valid UTF-8 text");
}

// Returns the end of an identifier whose first character has already been passed. ASCII bytes go
// through the table; a non-ASCII character is decoded and ends the identifier if it is not
// XID_Continue. Invalid UTF-8 throws from decode().
const unsigned char* RustLexer::identifier_rest(const unsigned char* p) {
    for (;;) {
        while (kTables.ident_continue[*p]) ++p;
        // Any ASCII byte that cannot continue an identifier ends it, including the NUL after the
        // text, so no check against end_ is needed.
        if (*p < 0x80) return p;  // the terminating NUL included
        int length = 0;
        const uint32_t c = decode(p, length);
        if (!is_xid_continue(c)) return p;
        p += length;
    }
}

// Reads the optional suffix after a literal, as in `1u8` or `"x"abc`. The suffix must begin like
// an identifier: an ASCII letter, `_`, or a non-ASCII XID_Start character. With no suffix, for
// example before a space or a `)`, it returns p itself.
const unsigned char* RustLexer::suffix(const unsigned char* p) {
    if (p == end_) return p;
    if (*p < 0x80) return kTables.cls[*p] == kIdent ? identifier_rest(p + 1) : p;
    int length = 0;
    const uint32_t c = decode(p, length);
    return is_xid_start(c) ? identifier_rest(p + length) : p;
}

namespace {

// Constants for the word-at-a-time test below: a 1 in each of the eight bytes, and the high bit in
// each byte.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes in `w` is LF, CR, NUL or non-ASCII (non-zero if so).
inline uint64_t comment_stops(uint64_t w) {
    // The usual zero-byte test: (x - kOnes) & ~x & kHighs is non-zero exactly when some byte of x
    // is zero. XOR with a repeated byte turns the bytes equal to it into zeros, so the four terms
    // together catch LF, CR, NUL and any byte with its high bit set.
    auto zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    return zero_byte(w ^ (kOnes * '\n')) | zero_byte(w ^ (kOnes * '\r')) | zero_byte(w) | (w & kHighs);
}

}  // namespace

// Passes the body of a line comment, p being just after its "//". It returns a pointer to the line
// feed that ends the comment (not passed) or to end_.
const unsigned char* RustLexer::line_comment(const unsigned char* p, bool doc) {
    // Plain comments are only checked for valid UTF-8, doc comments for bare CRs too. Comments
    // are long runs of ASCII text, passed eight bytes at a time.
    for (;;) {
        // Whole 8-byte words are read only while at least eight bytes remain, so no read goes past
        // the text. A word that holds any stop byte is left to the byte loop below.
        while (end_ - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (comment_stops(w)) break;
            p += 8;
        }
        while (kTables.in_line_comment[*p]) ++p;
        const unsigned char c = *p;
        // The line feed stays for the caller, which passes it as whitespace.
        if (c == '\n' || p == end_) return p;
        if (c >= 0x80) {
            int length = 0;
            decode(p, length);
            p += length;
            continue;
        }
        // p[1] is at most the NUL after the text, so reading it stays in bounds. Plain comments
        // let a lone CR through.
        if (c == '\r' && doc && p[1] != '\n') fail(offset_of(p), kBareCr);
        ++p;  // CR, or a NUL inside the text
    }
}

const unsigned char* RustLexer::block_comment(const unsigned char* start, bool doc) {
    const unsigned char* p = start + 2;
    int depth = 1;
    for (;;) {
        while (kTables.in_block_comment[*p]) ++p;
        // The fast loop stops on the NUL after the text, so reaching end_ means no closer was
        // found. The error then points at the comment's start.
        if (p >= end_) fail(offset_of(start), "expected `*/` to close the block comment");
        const unsigned char c = *p;
        if (c == '*') {
            if (p + 1 < end_ && p[1] == '/') {
                p += 2;
                if (--depth == 0) return p;
                continue;
            }
        } else if (c == '/') {
            if (p + 1 < end_ && p[1] == '*') {
                p += 2;
                ++depth;
                continue;
            }
        } else if (c == '\r') {
            // In a doc comment a CR must be followed by an LF; plain comments let a lone CR
            // through. A NUL inside the text, not at end_, falls through to the step below.
            if (doc && (p + 1 == end_ || p[1] != '\n')) fail(offset_of(p), kBareCr);
        } else if (c >= 0x80) {
            int length = 0;
            decode(p, length);
            p += length;
            continue;
        }
        // Steps over a lone `*` or `/`, a CR, or a NUL inside the text.
        ++p;
    }
}

// Checks one escape whose backslash is at p and returns the byte after it; `kind` decides which
// escapes the literal allows. Errors point at the backslash, or at the literal's start when the
// text ends right after the backslash.
const unsigned char* RustLexer::escape(const unsigned char* p, RustLiteral::Kind kind, uint32_t literal_start) {
    using K = RustLiteral::Kind;
    if (p + 1 >= end_) fail(literal_start, "expected the literal to be closed");
    const bool bytes = kind == K::ByteString || kind == K::Byte;
    const bool c_string = kind == K::CString;
    const uint32_t at_escape = offset_of(p);
    switch (p[1]) {
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '\'':
        case '"': return p + 2;
        case '0':
            if (c_string) fail(at_escape, "expected no NUL character in a C string literal");
            return p + 2;
        // Exactly two hexadecimal digits must follow \x, so \x41 gives 0x41 and \x4 followed by a
        // quote fails. Strings and chars allow at most 7F: \x80 passes in a byte string but fails
        // in a string.
        case 'x': {
            const int hi = p + 2 < end_ ? hex_value(p[2]) : -1;
            const int lo = p + 3 < end_ ? hex_value(p[3]) : -1;
            if (hi < 0 || lo < 0) fail(at_escape, "expected two hexadecimal digits after \\x");
            const int value = hi * 16 + lo;
            if ((kind == K::String || kind == K::Char) && value > 0x7F) {
                fail(at_escape, "expected a \\x escape of at most 7F (use \\u{...} for other characters)");
            }
            if (c_string && value == 0) fail(at_escape, "expected no NUL character in a C string literal");
            return p + 4;
        }
        case 'u': {
            if (bytes) fail(at_escape, "expected no Unicode escape in a byte literal");
            if (p + 2 >= end_ || p[2] != '{') fail(at_escape, "expected { after \\u");
            const unsigned char* q = p + 3;
            uint32_t value = 0;
            int digits = 0;
            // The digits run to the first `}`. Any other character fails at once, so the scan
            // leaves the escape early only when the text ends, which the next check reports.
            while (q < end_ && *q != '}') {
                const int d = hex_value(*q);
                if (d >= 0) {
                    if (++digits > 6) fail(at_escape, "expected at most six hexadecimal digits in the Unicode escape");
                    value = value * 16 + static_cast<uint32_t>(d);
                } else if (*q != '_' || digits == 0) {
                    fail(at_escape, "expected hexadecimal digits and } in the Unicode escape");
                }
                ++q;
            }
            if (q >= end_) fail(at_escape, "expected } to close the Unicode escape");
            if (digits == 0) fail(at_escape, "expected at least one hexadecimal digit in the Unicode escape");
            if (value > 0x10FFFF) fail(at_escape, "expected a Unicode escape of at most 10FFFF");
            if (value >= 0xD800 && value <= 0xDFFF)
                fail(at_escape, "expected a Unicode scalar value, not a surrogate, in the escape");
            if (c_string && value == 0) fail(at_escape, "expected no NUL character in a C string literal");
            return q + 1;
        }
        // A backslash before a line ending continues a string onto the next line. In a char or
        // byte literal it is an unknown escape.
        case '\n':
            if (kind == K::Char || kind == K::Byte) break;
            return p + 2;
        case '\r':
            if (kind == K::Char || kind == K::Byte) break;
            // A backslash followed by CR LF continues the line as well. A CR with no LF after the
            // backslash fails at the CR.
            if (p + 2 < end_ && p[2] == '\n') return p + 3;
            fail(offset_of(p + 1), kBareCr);
        default: break;
    }
    // Reached from `default` and from the char and byte cases above, for example for \q or a
    // backslash-newline in a char literal.
    fail(at_escape, "expected a known escape sequence");
}

// Lexes literals of the "..." form. `start` is the token's first byte (the prefix `b` or `c`, or
// the quote itself) and `quote` is its opening `"`. The returned Literal token runs from `start`
// to past any suffix, and its third offset marks where the suffix begins; p_ moves past the whole
// token.
RustToken RustLexer::quoted(const unsigned char* start, const unsigned char* quote, RustLiteral::Kind kind) {
    const uint32_t literal_start = offset_of(start);
    const unsigned char* p = quote + 1;
    for (;;) {
        while (kTables.in_string[*p]) ++p;
        // The fast loop stops on the NUL after the text, which is how a missing closing quote is
        // noticed. The error points at the start of the literal.
        if (p >= end_) fail(literal_start, "expected \" to close the string literal");
        const unsigned char c = *p;
        if (c == '"') break;
        if (c == '\\') {
            p = escape(p, kind, literal_start);
        } else if (c == '\r') {
            // Only CR LF is allowed. The CR is passed here, and the LF is stepped over on the next
            // round.
            if (p + 1 == end_ || p[1] != '\n') fail(offset_of(p), kBareCr);
            ++p;
        } else if (c >= 0x80) {
            // Byte strings may hold only ASCII. Other literals need valid UTF-8, which decode()
            // checks.
            if (kind == RustLiteral::Kind::ByteString)
                fail(offset_of(p), "expected only ASCII characters in a byte string literal");
            int length = 0;
            decode(p, length);
            p += length;
        } else {
            // Any other ASCII control byte, tab and line feed included, is allowed as written. A
            // NUL inside the text is refused only in a C string.
            if (c == 0 && kind == RustLiteral::Kind::CString)
                fail(offset_of(p), "expected no NUL character in a C string literal");
            ++p;
        }
    }
    // `after` is just past the closing quote, and the suffix, if any, starts there.
    const unsigned char* after = p + 1;
    const unsigned char* end = suffix(after);
    p_ = end;
    return RustToken{literal_start, offset_of(end), offset_of(after), RustTokenKind::Literal, 0, kind};
}

// Lexes r"...", br"..." and cr"..." with any number of `#` marks, up to 255; `hashes` points at
// the first `#` or at the quote. The closing quote must be followed by the same number of `#`
// marks, and nothing inside is treated as an escape.
RustToken RustLexer::raw_quoted(const unsigned char* start, const unsigned char* hashes, RustLiteral::Kind kind) {
    const uint32_t literal_start = offset_of(start);
    const unsigned char* p = hashes;
    while (p < end_ && *p == '#') ++p;
    // Example: r##"a"#b"## has a count of 2. The `"#` after `a` carries only one mark, so scanning
    // goes on past it and ends at `"##`.
    const ptrdiff_t count = p - hashes;
    if (count > 255) fail(literal_start, "expected at most 255 # marks around a raw string literal");
    if (p == end_ || *p != '"') fail(literal_start, "expected \" to begin the raw string literal");
    ++p;
    for (;;) {
        while (kTables.in_raw_string[*p]) ++p;
        if (p >= end_) fail(literal_start, "expected \" and its # marks to close the raw string literal");
        const unsigned char c = *p;
        if (c == '"') {
            const unsigned char* q = p + 1;
            ptrdiff_t n = 0;
            while (n < count && q < end_ && *q == '#') ++q, ++n;
            // n stops at count, so any extra `#` marks after a complete closer are left for the
            // next token.
            if (n == count) {
                p = q;
                break;
            }
            // A quote with too few marks is part of the text, and scanning resumes after the marks
            // just passed.
            p = q;
        } else if (c == '\r') {
            if (p + 1 == end_ || p[1] != '\n') fail(offset_of(p), kBareCr);
            ++p;
        } else if (c >= 0x80) {
            if (kind == RustLiteral::Kind::RawByteString)
                fail(offset_of(p), "expected only ASCII characters in a byte string literal");
            int length = 0;
            decode(p, length);
            p += length;
        } else {
            // Only a NUL reaches this branch, since in_raw_string passes every other ASCII byte
            // except CR and the quote. A NUL inside the text is refused in a raw C string.
            if (kind == RustLiteral::Kind::RawCString)
                fail(offset_of(p), "expected no NUL character in a C string literal");
            ++p;
        }
    }
    // p is already past the closing marks, so it is both the end of the literal proper and the
    // place where the suffix starts.
    const unsigned char* end = suffix(p);
    p_ = end;
    return RustToken{literal_start, offset_of(end), offset_of(p), RustTokenKind::Literal, 0, kind};
}

// Lexes b'x', with `start` at the `b`. Exactly one ASCII character or one escape may stand between
// the quotes.
RustToken RustLexer::byte_char(const unsigned char* start) {
    const uint32_t literal_start = offset_of(start);
    const unsigned char* p = start + 2;
    if (p >= end_) fail(literal_start, "expected ' to close the byte literal");
    if (*p == '\\') {
        p = escape(p, RustLiteral::Kind::Byte, literal_start);
    } else {
        if (*p == '\'') fail(literal_start, "expected one character in the byte literal");
        if (*p >= 0x80) fail(offset_of(p), "expected an ASCII character in the byte literal");
        // These three must be written as escapes: a literal tab between the quotes fails.
        if (*p == '\n' || *p == '\r' || *p == '\t')
            fail(offset_of(p), "expected an escape for a line feed, carriage return or tab in a byte literal");
        ++p;
    }
    // Anything other than a quote after the one character fails at the literal's start, as with
    // b'ab'.
    if (p >= end_ || *p != '\'') fail(literal_start, "expected ' to close the byte literal");
    const unsigned char* after = p + 1;
    const unsigned char* end = suffix(after);
    p_ = end;
    return RustToken{literal_start,          offset_of(end), offset_of(after), RustTokenKind::Literal, 0,
                     RustLiteral::Kind::Byte};
}

// A `'` begins either a character literal or a lifetime or label. Which one is decided by what
// follows the first character.
RustToken RustLexer::quote_mark(const unsigned char* start) {
    const uint32_t at = offset_of(start);
    const unsigned char* p = start + 1;
    if (p >= end_) fail(at, "expected a character literal or a lifetime");
    // A backslash always makes a character literal.
    if (*p == '\\') {
        p = escape(p, RustLiteral::Kind::Char, at);
        if (p >= end_ || *p != '\'') fail(at, "expected ' to close the character literal");
        const unsigned char* after = p + 1;
        const unsigned char* end = suffix(after);
        p_ = end;
        return RustToken{at, offset_of(end), offset_of(after), RustTokenKind::Literal, 0, RustLiteral::Kind::Char};
    }
    if (*p == '\'') fail(at, "expected one character in the character literal");
    // length stays 1 for an ASCII character; a non-ASCII character is decoded to find its length.
    int length = 1;
    uint32_t c = *p;
    if (c >= 0x80) c = decode(p, length);
    // One character followed by a quote is a char literal, so 'a' is a literal. 'a followed by
    // anything else is a lifetime.
    if (p + length < end_ && p[length] == '\'') {
        if (c == '\n' || c == '\r' || c == '\t')
            fail(offset_of(p), "expected an escape for a line feed, carriage return or tab in a character literal");
        const unsigned char* after = p + length + 1;
        const unsigned char* end = suffix(after);
        p_ = end;
        return RustToken{at, offset_of(end), offset_of(after), RustTokenKind::Literal, 0, RustLiteral::Kind::Char};
    }
    // A lifetime name begins with `_` or an XID_Start character, as in 'static or '_.
    if (c == '_' || is_xid_start(c)) {
        const unsigned char* q = p + length;
        // A raw lifetime: 'r#name.
        if (c == 'r' && q + 1 < end_ && *q == '#' && kTables.cls[q[1]] == kIdent) q = q + 1;
        // The `r#` of a raw lifetime ('r#name) is taken only when an ASCII letter or `_` follows
        // the `#`; otherwise the lifetime is just 'r.
        q = identifier_rest(q);
        // 'ab' fails as a character literal with more than one character, rather than lexing as
        // the lifetime 'ab followed by a stray quote.
        if (q < end_ && *q == '\'') fail(at, "expected one character in the character literal");
        p_ = q;
        return RustToken{at, offset_of(q), offset_of(q), RustTokenKind::Lifetime, 0, {}};
    }
    // Example: '1x, which is neither a char literal nor a valid lifetime.
    if (is_digit(static_cast<unsigned char>(c))) fail(at, "expected a lifetime name that does not begin with a digit");
    // Covers cases such as '+x, or a quote left open at the end of the text.
    fail(at, "expected ' to close the character literal");
}

// Lexes an integer or float literal starting at a digit; the token's third offset is where the
// suffix starts. If the literal is followed by `.` and then something that cannot continue a
// number, as in `1..2` or `1.max(2)`, it stays an integer and the `.` is left for the next token.
RustToken RustLexer::number(const unsigned char* start) {
    const unsigned char* p = start;
    const uint32_t at = offset_of(start);
    // Handles 0x, 0o and 0b literals. Digits are read while they look like hex digits (or decimal
    // digits for octal and binary), and a digit too large for the base fails: 0b102 fails at the
    // `2`. Underscores are skipped anywhere.
    if (*p == '0' && p + 1 < end_ && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
        const int base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
        p += 2;
        int digits = 0;
        while (p < end_) {
            const unsigned char c = *p;
            if (c == '_') {
                ++p;
                continue;
            }
            const int d = hex_value(c);
            // For base 16 the letters a to f count as digits, so the F in 0x1F belongs to the
            // number. In 0xFFu8 the `u` ends the digits and becomes the suffix.
            if (d < 0 || (base != 16 && !is_digit(c))) break;
            if (d >= base) fail(offset_of(p), "expected a digit of the literal's base");
            ++digits;
            ++p;
        }
        // Example: 0x or 0x_ with nothing after it.
        if (digits == 0) fail(at, "expected at least one digit after the base prefix");
        const unsigned char* end = suffix(p);
        p_ = end;
        return RustToken{at, offset_of(end), offset_of(p), RustTokenKind::Literal, 0, RustLiteral::Kind::Integer};
    }
    while (p < end_ && (is_digit(*p) || *p == '_')) ++p;
    bool is_float = false;
    if (p < end_ && *p == '.') {
        // A second `.`, a `_`, a letter or a non-ASCII byte after the dot means the dot is not
        // part of the number. So 1.foo is a field or method access and 1..2 is a range.
        const bool next_blocks =
            p + 1 < end_ && (p[1] == '.' || p[1] == '_' || kTables.cls[p[1]] == kIdent || p[1] >= 0x80);
        if (!next_blocks) {
            is_float = true;
            ++p;
            if (p < end_ && is_digit(*p)) {
                while (p < end_ && (is_digit(*p) || *p == '_')) ++p;
            } else {
                // `1.` ends the literal: nothing may follow it.
                p_ = p;
                return RustToken{at, offset_of(p), offset_of(p), RustTokenKind::Literal, 0, RustLiteral::Kind::Float};
            }
        }
    }
    // An exponent needs at least one decimal digit after an optional sign, not counting
    // underscores. So 1e10, 2.5E-3 and 1e_5 pass, while 1e and 1e_ fail at the `e`. Any exponent
    // makes the literal a float.
    if (p < end_ && (*p == 'e' || *p == 'E')) {
        const unsigned char* q = p + 1;
        if (q < end_ && (*q == '+' || *q == '-')) ++q;
        int digits = 0;
        while (q < end_ && (is_digit(*q) || *q == '_')) {
            if (*q != '_') ++digits;
            ++q;
        }
        if (digits == 0) fail(offset_of(p), "expected at least one digit in the exponent");
        is_float = true;
        p = q;
    }
    const unsigned char* end = suffix(p);
    p_ = end;
    return RustToken{at,
                     offset_of(end),
                     offset_of(p),
                     RustTokenKind::Literal,
                     0,
                     is_float ? RustLiteral::Kind::Float : RustLiteral::Kind::Integer};
}

// Handles a non-ASCII byte at p. Extra whitespace moves p past it and returns false, so the caller
// keeps scanning. An XID_Start character becomes an Ident token in `out`, with p_ after it, and
// the result is true. Anything else fails.
bool RustLexer::non_ascii(const unsigned char*& p, RustToken& out) {
    int length = 0;
    const uint32_t c = decode(p, length);
    if (is_rust_extra_white_space(c)) {
        p += length;
        return false;
    }
    if (!is_xid_start(c)) fail(offset_of(p), kExpectedToken);
    const unsigned char* end = identifier_rest(p + length);
    out = RustToken{offset_of(p), offset_of(end), offset_of(end), RustTokenKind::Ident, 0, {}};
    p_ = end;
    return true;
}

// Returns the next token from p_, passing over whitespace and plain comments. Doc comments,
// literals, lifetimes, identifiers, raw identifiers, and single-byte punctuation and delimiters
// are tokens; operators made of several bytes are not joined. At the end it returns an End token,
// however often it is called.
RustToken RustLexer::next() {
    const unsigned char* p = p_;
    for (;;) {
        const unsigned char c = *p;
        switch (kTables.cls[c]) {
            case kSpace:
                ++p;
                while (kTables.cls[*p] == kSpace) ++p;
                continue;
            case kIdent: {
                // A prefix needs at least one byte after it; `left` keeps the peeks at p[1] and
                // p[2] inside the text.
                const ptrdiff_t left = end_ - p;
                if (left >= 2) {
                    const unsigned char n1 = p[1];
                    if (c == 'r') {
                        if (n1 == '"') return raw_quoted(p, p + 1, RustLiteral::Kind::RawString);
                        // r#" and r## begin a raw string, and r#name is a raw identifier. Anything
                        // else after r# leaves `r` as an ordinary identifier and the `#` for the
                        // next call.
                        if (n1 == '#' && left >= 3) {
                            if (p[2] == '#' || p[2] == '"') return raw_quoted(p, p + 1, RustLiteral::Kind::RawString);
                            const unsigned char* q = p + 2;
                            bool starts = kTables.cls[*q] == kIdent;
                            int length = 1;
                            // length is 1 for an ASCII first character and the decoded length
                            // otherwise, so identifier_rest() starts just after that character.
                            if (!starts && *q >= 0x80) starts = is_xid_start(decode(q, length));
                            if (starts) {
                                const unsigned char* end = identifier_rest(q + length);
                                const std::string_view name(reinterpret_cast<const char*>(q),
                                                            static_cast<size_t>(end - q));
                                // These names cannot be written as raw identifiers; the error
                                // points at the `r`.
                                if (name == "crate" || name == "self" || name == "super" || name == "Self" ||
                                    name == "_") {
                                    fail(offset_of(p), "expected an identifier that may be written raw");
                                }
                                p_ = end;
                                return RustToken{
                                    offset_of(p), offset_of(end), offset_of(end), RustTokenKind::RawIdent, 0, {}};
                            }
                        }
                    } else if (c == 'b') {
                        // b"..." is a byte string, b'x' a byte, and br"..." or br#"..." a raw byte
                        // string. A `b` before anything else starts an ordinary identifier, such
                        // as `box`.
                        if (n1 == '"') return quoted(p, p + 1, RustLiteral::Kind::ByteString);
                        if (n1 == '\'') return byte_char(p);
                        if (n1 == 'r' && left >= 3 && (p[2] == '"' || p[2] == '#'))
                            return raw_quoted(p, p + 2, RustLiteral::Kind::RawByteString);
                    } else if (c == 'c') {
                        // c"..." is a C string, and cr"..." or cr#"..." a raw C string.
                        if (n1 == '"') return quoted(p, p + 1, RustLiteral::Kind::CString);
                        if (n1 == 'r' && left >= 3 && (p[2] == '"' || p[2] == '#'))
                            return raw_quoted(p, p + 2, RustLiteral::Kind::RawCString);
                    }
                }
                // The first byte is already known to be an identifier byte. The table loop passes
                // ASCII, and identifier_rest() takes over only at a non-ASCII byte.
                const unsigned char* end = p + 1;
                while (kTables.ident_continue[*end]) ++end;
                if (*end >= 0x80) end = identifier_rest(end);
                p_ = end;
                return RustToken{offset_of(p), offset_of(end), offset_of(end), RustTokenKind::Ident, 0, {}};
            }
            case kDigit: return number(p);
            case kDoubleQuote: return quoted(p, p, RustLiteral::Kind::String);
            case kQuote: return quote_mark(p);
            // Comments that are not doc comments are passed and the loop goes on, so next() never
            // returns them.
            case kSlash:
                if (end_ - p >= 2 && p[1] == '/') {
                    // `///` is an outer doc comment but `////` is a plain one, and `//!` is an
                    // inner doc comment. A doc comment token ends before the line feed, and its
                    // end and suffix offsets are the same.
                    const bool outer = end_ - p >= 3 && p[2] == '/' && !(end_ - p >= 4 && p[3] == '/');
                    const bool inner = end_ - p >= 3 && p[2] == '!';
                    const unsigned char* end = line_comment(p + 2, outer || inner);
                    if (outer || inner) {
                        p_ = end;
                        const uint32_t e = offset_of(end);
                        return RustToken{
                            offset_of(p), e, e, outer ? RustTokenKind::OuterDoc : RustTokenKind::InnerDoc, 0, {}};
                    }
                    p = end;
                    continue;
                }
                if (end_ - p >= 2 && p[1] == '*') {
                    const bool inner = end_ - p >= 3 && p[2] == '!';
                    const bool outer = end_ - p >= 4 && p[2] == '*' && p[3] != '*' && p[3] != '/';
                    const unsigned char* end = block_comment(p, outer || inner);
                    if (outer || inner) {
                        p_ = end;
                        const uint32_t e = offset_of(end);
                        return RustToken{
                            offset_of(p), e, e, outer ? RustTokenKind::OuterDoc : RustTokenKind::InnerDoc, 0, {}};
                    }
                    p = end;
                    continue;
                }
                p_ = p + 1;
                return RustToken{offset_of(p), offset_of(p) + 1, offset_of(p) + 1, RustTokenKind::Punct, '/', {}};
            case kOpen:
                p_ = p + 1;
                return RustToken{offset_of(p),        offset_of(p) + 1,     offset_of(p) + 1,
                                 RustTokenKind::Open, static_cast<char>(c), {}};
            case kClose:
                p_ = p + 1;
                return RustToken{offset_of(p),         offset_of(p) + 1,     offset_of(p) + 1,
                                 RustTokenKind::Close, static_cast<char>(c), {}};
            case kPunct:
                p_ = p + 1;
                return RustToken{offset_of(p),         offset_of(p) + 1,     offset_of(p) + 1,
                                 RustTokenKind::Punct, static_cast<char>(c), {}};
            case kHigh: {
                RustToken t;
                if (non_ascii(p, t)) return t;
                continue;
            }
            // At end_, the NUL after the text ends the scan and p_ stays on end_, so later calls
            // return End again. Any other kBad byte fails: a backslash, a backquote, a control
            // byte, or a NUL inside the text.
            case kBad:
            default:
                if (p == end_) {
                    p_ = p;
                    const uint32_t n = offset_of(p);
                    return RustToken{n, n, n, RustTokenKind::End, 0, {}};
                }
                fail(offset_of(p), kExpectedToken);
        }
    }
}

// Fails at `at` with a message naming the closer that closer_of() gives for the opener, the opener
// itself, and the opener's line and column. The opener's position is computed first, so the
// position() call for `at`, which lies after it, counts forward from there.
void RustLexer::unclosed(const RustToken& open, uint32_t at) {
    const RustPosition pos = position(open.start);
    fail(at, std::string("expected ") + closer_of(open.ch) + " to close the " + open.ch + " at line " +
                 std::to_string(pos.line) + ", column " + std::to_string(pos.column));
}

// Tracks delimiter nesting for a caller that walks tokens from next(). An Open is pushed, a Close
// must match the innermost opener and pops it, and End while anything is still open fails. It
// returns true only when a Close empties the stack, meaning the outermost group has just closed.
// The stack must not be empty when a Close or End arrives.
bool RustLexer::nest(std::vector<RustToken>& stack, const RustToken& t) {
    if (t.kind == RustTokenKind::Open) {
        stack.push_back(t);
    } else if (t.kind == RustTokenKind::Close) {
        if (t.ch != closer_of(stack.back().ch)) unclosed(stack.back(), t.start);
        stack.pop_back();
        return stack.empty();
    } else if (t.kind == RustTokenKind::End) {
        unclosed(stack.back(), t.start);
    }
    return false;
}

namespace {

// Whether the identifier [word, end), just before a quote or `#`, makes it begin a literal (or,
// before `#`, a raw identifier) rather than stand on its own.
inline bool is_literal_prefix(const unsigned char* word, const unsigned char* end) {
    // The decision rests on the identifier and the byte after it. For one letter: `b` before `'`,
    // `r` before `"` or `#`, and `b` or `c` before `"`. For two letters: `br` or `cr` before `"`
    // or `#`. A longer word such as `abr` is never a prefix.
    const unsigned char q = *end;
    switch (end - word) {
        case 1:
            if (q == '\'') return word[0] == 'b';
            return word[0] == 'r' || (q == '"' && (word[0] == 'b' || word[0] == 'c'));
        case 2: return q != '\'' && (word[0] == 'b' || word[0] == 'c') && word[1] == 'r';
        default: return false;
    }
}

}  // namespace

// Passes the bodies of the groups already open in `stack`, up to and including the closer of the
// outermost one. It leaves p_ just after that closer and `stack` empty. Literals, comments,
// numbers and non-ASCII characters get the same checks next() gives them, and each closer must
// match its opener.
void RustLexer::skip_trees(std::vector<RustToken>& stack) {
    // The same scan as next(), without handing out tokens: bodies are most of a file. Identifiers,
    // whitespace and punctuation need no look of their own, so one tight loop passes them all;
    // it stops at what does: literals and the prefixes before them (looked for back from their
    // quote), comments, delimiters, numbers, non-ASCII characters and the end.
    const unsigned char* p = p_;
    // The open delimiters live in `opens_` (their offsets), which only ever grows, with `depth`
    // its used part, so that a push is a store.
    size_t depth = stack.size();
    // Kept 16 entries ahead of the current depth, so the first few pushes need no resize.
    if (opens_.size() < depth + 16) opens_.resize(depth + 16);
    for (size_t k = 0; k < depth; ++k) opens_[k] = stack[k].start;
    stack.clear();
    // Rebuilds an Open token from a stored offset, used only for the message from unclosed().
    auto open_at = [this](uint32_t o) {
        return RustToken{o, o + 1, o + 1, RustTokenKind::Open, static_cast<char>(data_[o]), {}};
    };
    // Where the bytes passed by the tight loop began: a token begins there, and after each of
    // those bytes that is no identifier character.
    const unsigned char* run = p;
    // For example, the `1` in `x1` or the quote in `br"` belongs to the word before it. The look
    // back stops at run because the bytes before it belong to a token that has already been lexed.
    auto in_word = [&](const unsigned char* q) { return q > run && kTables.ident_continue[q[-1]]; };
    while (depth > 0) {
        while (kTables.in_body[*p]) ++p;
        const unsigned char c = *p;
        switch (kTables.cls[c]) {
            // A digit inside a word, as in `x1`, is part of the identifier and is passed. A lone
            // digit followed by neither an identifier byte nor a dot, as in `[0]`, needs no check.
            // Longer numbers such as `10`, `0x1F`, `1.5` or `1u8` go through number(), which sets
            // p_.
            case kDigit:
                if (in_word(p)) {
                    ++p;
                    continue;
                }
                // A lone digit is by far the most common number; anything longer is checked fully.
                if (!kTables.ident_continue[p[1]] && p[1] != '.') {
                    run = ++p;
                    continue;
                }
                number(p);
                p = run = p_;
                continue;
            case kDoubleQuote:
            case kQuote:
            case kPunct: {  // `#`
                // word is walked back over identifier bytes within the run, to find the
                // identifier, if any, that ends right at the quote or `#`.
                const unsigned char* word = p;
                while (word > run && kTables.ident_continue[word[-1]]) --word;
                if (word < p && is_literal_prefix(word, p)) {
                    // The literal or raw identifier is lexed from the start of its prefix. For
                    // `r#` followed by no identifier start, next() returns just the `r`; the `#`
                    // is then met on the next round and passed as plain punctuation.
                    p_ = word;
                    next();  // a prefixed literal, a raw identifier or an identifier
                } else if (c == '"') {
                    // A string with no prefix, such as the `"x"` in `f("x")`.
                    quoted(p, p, RustLiteral::Kind::String);
                } else if (c == '\'') {
                    quote_mark(p);
                } else {
                    // A `#` with no prefix before it, such as one starting an attribute inside a
                    // body.
                    ++p;
                    continue;
                }
                p = run = p_;
                continue;
            }
            // Comments are passed whether or not they are doc comments, since no token is wanted
            // here; `doc` only switches on the bare CR check. The look-ahead bytes are read
            // without bounds checks: each one is read only after the byte before it matched, so at
            // worst it is the NUL after the text.
            case kSlash:
                if (p[1] == '/') {
                    const bool doc = (p[2] == '/' && p[3] != '/') || p[2] == '!';
                    p = line_comment(p + 2, doc);
                } else if (p[1] == '*') {
                    const bool doc = p[2] == '!' || (p[2] == '*' && p[3] != '*' && p[3] != '/');
                    p = block_comment(p, doc);
                } else {
                    ++p;
                }
                run = p;
                continue;
            case kOpen:
                // opens_ grows by doubling and never shrinks, so its storage is reused by later
                // calls.
                if (depth == opens_.size()) opens_.resize(depth * 2 + 16);
                opens_[depth++] = offset_of(p);
                run = ++p;
                continue;
            case kClose:
                // The closer must match the innermost opener. p_ is set first, so the lexer stands
                // at the closer when the error is thrown.
                if (static_cast<char>(c) != closer_of(static_cast<char>(data_[opens_[depth - 1]]))) {
                    p_ = p;
                    unclosed(open_at(opens_[depth - 1]), offset_of(p));
                }
                // Popping the outermost opener ends the while loop with p just past its closer.
                --depth;
                run = ++p;
                continue;
            case kHigh: {
                // A non-ASCII character right after identifier bytes may continue that identifier.
                // identifier_rest() returns p unchanged when it does not, and the character is
                // then handled on its own.
                if (in_word(p)) {
                    const unsigned char* end = identifier_rest(p);
                    if (end != p) {
                        p = run = end;
                        continue;
                    }
                }
                RustToken t;
                p_ = p;
                // non_ascii() moves p past extra whitespace itself and sets p_ past any identifier
                // it lexes. Either way, run restarts after it.
                if (non_ascii(p, t)) p = p_;
                run = p;
                continue;
            }
            default:
                // Reaching the end with groups still open fails on the innermost one. Any other
                // kBad byte fails, as it does in next().
                if (p == end_) {
                    p_ = p;
                    unclosed(open_at(opens_[depth - 1]), offset_of(p));
                }
                fail(offset_of(p), kExpectedToken);
        }
    }
    p_ = p;
}

// Passes the text of an item header and returns the first token that ends it, with p_ just past
// that token. That token is a `;`, a word scan.breaks accepts, a `{` at angle depth 0 when
// scan.stop_at_brace is set, any closer, a doc comment, or End. Delimited groups met on the way
// are passed whole by skip_trees(), with `stack` as scratch space, and literals and comments are
// checked as in next().
RustToken RustLexer::scan_header(RustHeaderScan& scan, std::vector<RustToken>& stack) {
    const unsigned char* p = p_;
    auto single = [&](RustTokenKind kind, const unsigned char* at) {
        p_ = at + 1;
        const uint32_t o = offset_of(at);
        return RustToken{o, o + 1, o + 1, kind, static_cast<char>(*at), {}};
    };
    for (;;) {
        while (kTables.cls[*p] == kSpace) ++p;
        const unsigned char c = *p;
        switch (kTables.cls[c]) {
            case kPunct:
                if (c == ';') return single(RustTokenKind::Punct, p);
                // With track_angles set, `<` and `>` are counted so that a `{` or `=` inside
                // generics can be told from one at the top level. In `fn f<T: A<B>>() -> X {` the
                // depth goes 1, 2, 1, 0, the `>` of `->` is not counted, and the `{` is met at
                // depth 0.
                if (scan.track_angles) {
                    if (c == '<') {
                        ++scan.angles;
                    } else if (c == '>') {
                        const bool arrow = p > data_ && (p[-1] == '-' || p[-1] == '=');
                        // The count never goes below zero, so a lone `>`, as in a comparison, does
                        // not upset it.
                        if (!arrow && scan.angles > 0) --scan.angles;
                    } else if (c == '=' && scan.angles == 0) {
                        // scan.equals records a top-level `=`, such as the one in `const N: usize
                        // = 3;` or in `type A = B;`.
                        scan.equals = true;
                    }
                }
                ++p;
                continue;
            case kIdent: {
                // Words such as `r#fn`, `b"x"` and `br"x"` are passed whole through next(), and so
                // are plain words like `crate` or `break`; none of them is offered to scan.breaks.
                if ((c == 'r' || c == 'b' || c == 'c') && (p[1] == '"' || p[1] == '#' || p[1] == '\'' || p[1] == 'r')) {
                    p_ = p;
                    next();  // words beginning so never break a header
                    p = p_;
                    continue;
                }
                const unsigned char* start = p;
                ++p;
                while (kTables.ident_continue[*p]) ++p;
                if (*p >= 0x80) p = identifier_rest(p);
                const std::string_view word(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
                // When scan.breaks is not set, no word ends the header.
                if (scan.breaks && scan.breaks(word)) {
                    p_ = p;
                    return RustToken{offset_of(start), offset_of(p), offset_of(p), RustTokenKind::Ident, 0, {}};
                }
                continue;
            }
            case kOpen:
                // Any other group, or a `{` that is not stopped at, is passed whole. `stack` is
                // first reset to hold just its opener.
                if (c == '{' && scan.stop_at_brace && scan.angles == 0) return single(RustTokenKind::Open, p);
                stack.clear();
                stack.push_back(single(RustTokenKind::Open, p));
                skip_trees(stack);
                p = p_;
                continue;
            // A closer with no opener in the header belongs to an enclosing group, so the header
            // ends at it.
            case kClose: return single(RustTokenKind::Close, p);
            case kDigit:
                number(p);
                p = p_;
                continue;
            case kDoubleQuote:
                quoted(p, p, RustLiteral::Kind::String);
                p = p_;
                continue;
            case kQuote:
                quote_mark(p);
                p = p_;
                continue;
            case kSlash:
                if (end_ - p >= 2 && (p[1] == '/' || p[1] == '*')) {
                    p_ = p;
                    const RustToken t = next();  // a doc comment, or the token after a plain comment
                    if (t.kind == RustTokenKind::OuterDoc || t.kind == RustTokenKind::InnerDoc ||
                        t.kind == RustTokenKind::End)
                        return t;
                    // Whatever followed the comment is looked at again from its start.
                    p = data_ + t.start;
                    p_ = p;
                    continue;
                }
                ++p;
                continue;
            // Passes extra whitespace or an identifier that begins with a non-ASCII character;
            // such identifiers are not offered to scan.breaks.
            case kHigh: {
                RustToken t;
                p_ = p;
                if (non_ascii(p, t)) p = p_;
                continue;
            }
            default:
                // At end_ an End token is returned; any other kBad byte fails.
                if (p == end_) {
                    p_ = p;
                    const uint32_t n = offset_of(p);
                    return RustToken{n, n, n, RustTokenKind::End, 0, {}};
                }
                fail(offset_of(p), kExpectedToken);
        }
    }
}

// Gives the value of a string literal the lexer has already checked. `text` is the literal's
// source text and `suffix_length` the byte count of its suffix, which is dropped first. A
// RawString is read as `r`, its `#` marks and its quotes; every other kind is read as a plain
// "..." string starting with its quote. No escape is checked again.
std::string rust_string_value(std::string_view text, RustLiteral::Kind kind, uint32_t suffix_length) {
    std::string out;
    text.remove_suffix(suffix_length);
    if (kind == RustLiteral::Kind::RawString) {
        // Example: r#"a"# is 6 bytes with one `#`, so the value runs from index 3 to index 4 and
        // gives "a".
        size_t hashes = 0;
        while (1 + hashes < text.size() && text[1 + hashes] == '#') ++hashes;
        const size_t begin = 1 + hashes + 1;
        const size_t end = text.size() - 1 - hashes;
        // An empty raw string, r"", has begin 2 and end 2 and gives "". Raw text is copied as it
        // stands, except that CR LF becomes LF.
        if (end > begin) append_lf(out, text.substr(begin, end - begin));
        return out;
    }
    // A checked cooked string: "..." with escapes.
    const std::string_view body = text.substr(1, text.size() - 2);
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // CR LF becomes LF: the CR is dropped here and the LF is copied on the next round.
        if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if (c != '\\') {
            out += c;
            continue;
        }
        // Because the literal was checked, each backslash is followed by a character and by
        // well-formed digits, so nothing here is checked for bounds or range.
        const char e = body[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case 'x':
                // Example: \x41 gives 4 * 16 + 1 = 65.
                out += static_cast<char>(hex_value(static_cast<unsigned char>(body[i + 1])) * 16 +
                                         hex_value(static_cast<unsigned char>(body[i + 2])));
                i += 2;
                break;
            case 'u': {
                uint32_t value = 0;
                i += 2;  // past "u{"
                for (; body[i] != '}'; ++i) {
                    if (body[i] != '_')
                        value = value * 16 + static_cast<uint32_t>(hex_value(static_cast<unsigned char>(body[i])));
                }
                append_utf8(out, value);
                break;
            }
            // For an escaped CR, the LF of its CR LF is passed by the same loop. Example: a
            // backslash, a line feed, three spaces and `b` together give just "b".
            case '\r':
            case '\n':
                // A line continuation: the line ending and the whitespace after it are dropped.
                while (i + 1 < body.size() &&
                       (body[i + 1] == ' ' || body[i + 1] == '\t' || body[i + 1] == '\n' || body[i + 1] == '\r'))
                    ++i;
                break;
            default:
                // \\, \' and \" give the character itself.
                out += e;  // \\ \' \"
                break;
        }
    }
    return out;
}

std::string rust_doc_value(std::string_view comment) {
    std::string out;
    if (comment.size() >= 2 && comment[1] == '/') {
        std::string_view body = comment.substr(3);
        if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
        append_lf(out, body);
    } else if (comment.size() >= 5) {
        append_lf(out, comment.substr(3, comment.size() - 5));
    }
    return out;
}

}  // namespace brindlemoor::core
