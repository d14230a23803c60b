//! Inner doc comment at the top.
/*! Inner block doc, /* nested */ still inside. */
#![doc = "more docs"]

/* A block comment /* with a nested one /* and deeper */ */ and more text */
/**/
/***/
/****** stars *******/
//// four slashes is an ordinary comment
// ordinary comment with "quotes" and 'apostrophes' and fn inside

/// Outer doc on a function.
/** Outer block doc. */
fn literals() {
    let strings = ["plain", "escapes \n \r \t \\ \0 \' \" \x41 \x7F", "unicode \u{1F600} \u{10FFFF} \u{0} \u{1_F6_00}",
        "multi
line", "continued \
         line", "quote ' inside", "unicode text: héllo wörld ✓ 日本語"];
    let raws = [r"raw \n no escapes", r#"raw with "quotes""#, r##"two hashes "# inside"##,
        r###"three "## inside"###, r"", r#""#];
    let bytes = [b"bytes\x00\xff\n" as &[u8], br"raw bytes \", br#"raw "bytes""#, b"continued \
        bytes"];
    let c_strings = [c"c string \u{1F600} \xff", cr"raw c", cr#"raw "c""#];
    let chars = ['a', '\'', '"', '\\', '\n', '\x7f', '\u{1F600}', 'é', '日', '\0', '\t', ' ', '#', '/'];
    let byte_chars = [b'a', b'\'', b'\\', b'\xff', b'\0', b'"'];
    let ints = [0, 1_000_000, 0xFF, 0x_dead_BEEF, 0o777, 0b1010_1010, 0usize as u64, 7u8 as u64, 0xffu8 as u64, 1i128 as u64];
    let floats = [1.0, 1.5e10, 2.5E-3, 1e6, 1_000.000_1, 3f32 as f64, 2.0f64, 1e+3, 6.02_E23];
    let trailing_dot = 1.;
    let range = 0..10;
    let inclusive = 1..=2;
    let method = 1.max(2);
    let tuple = ((1, 2), 3);
    let nested_index = tuple.0.1;
    let suffixed = 1_u32 + 0x1f_i64 as u32;
}

fn lifetimes_and_labels<'a, 'b: 'a, 'long_name_1>(x: &'a str, y: &'b str) -> &'a str {
    let c = 'c';
    let after_label = 'outer: loop {
        'inner: for _ in 0..3 {
            if x.is_empty() { break 'outer 1; }
            continue 'inner;
        }
        break 'outer 2;
    };
    let static_str: &'static str = "s";
    let elided: &'_ str = x;
    let block = 'block: { break 'block 5 };
    x
}

fn raw_identifiers() {
    let r#type = 1;
    let r#match = r#type + 1;
    let r#async = 2;
    struct r#struct { r#fn: u8 }
    let s = r#struct { r#fn: 3 };
}

fn unicode_identifiers() {
    let café = 1;
    let ñandú = café + 1;
    let 変数 = ñandú;
    let δ = 0.5_f64;
}

fn punctuation(a: i32, b: i32) -> i32 {
    let mut x = a << 2 >> 1;
    x += 1; x -= 1; x *= 2; x /= 2; x %= 3; x ^= 1; x &= 7; x |= 8; x <<= 1; x >>= 1;
    let y = !a & b | a ^ b && true || false;
    let z = if a != b && a <= b || a >= b { a } else { b };
    let p = &x as *const i32;
    let closure = |q: i32| -> i32 { q * 2 };
    let path = std::i32::MAX;
    let question = || -> Option<i32> { Some(1)? .checked_add(1) };
    let at = match a { n @ 1..=9 => n, _ => 0 };
    let tilde_free = a - -b;
    z + closure(y as i32) + at + tilde_free
}
