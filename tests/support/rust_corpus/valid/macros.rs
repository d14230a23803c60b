// Macro definitions and invocations of every delimiter.
macro_rules! vec_of_strings {
    ($($s:expr),* $(,)?) => { vec![$($s.to_string()),*] };
}

#[macro_export]
macro_rules! hashmap {
    (@single $($x:tt)*) => (());
    (@count $($rest:expr),*) => (<[()]>::len(&[$(hashmap!(@single $rest)),*]));
    ($($key:expr => $value:expr,)+) => { hashmap!($($key => $value),+) };
    ($($key:expr => $value:expr),*) => {{
        let _cap = hashmap!(@count $($key),*);
        let mut _map = ::std::collections::HashMap::with_capacity(_cap);
        $( let _ = _map.insert($key, $value); )*
        _map
    }};
}

macro_rules! with_lifetimes {
    ($lt:lifetime, $t:ty) => { struct Holder<$lt> { r: &$lt $t } };
}
with_lifetimes!('a, str);

macro_rules! weird_tokens {
    () => { # [ allow ( unused ) ] fn weird ( ) { let _ = '\'' ; let _ = "}" ; let _ = r#"{"# ; } };
}
weird_tokens!();

macro_rules! r#try_it { ($e:expr) => { $e } }

pub macro two_point_oh($x:expr) {
    $x + 1
}
macro braces {
    ($x:ident) => { let $x = 1; },
}

bitflags::bitflags! {
    pub struct Flags: u32 {
        const A = 0b0001;
        const B = 0b0010;
    }
}
cfg_if::cfg_if! {
    if #[cfg(unix)] {
        fn platform() -> &'static str { "unix" }
    } else {
        fn platform() -> &'static str { "other" }
    }
}
mod m {
    crate::hashmap_like!(a => 1);
    super::thing![];
}
union!();
auto!();
default! {}
safe!();

fn uses() {
    let v = vec_of_strings!["a", "b",];
    let m = hashmap! { 1 => "one", 2 => "two" };
    println!("{v:?} {m:?} {}", r#try_it!(3));
    assert!(matches!(Some(3), Some(n) if n > 2), "message with {braces}", braces = "}");
    format_args!(concat!("{", "}"), 1);
}
