// Functions with every qualifier and signature shape.
fn plain() {}
pub fn public() -> u8 { 0 }
pub(crate) fn crate_visible(x: u8, y: &mut Vec<u8>) {}
pub(self) fn self_visible() {}
pub(super) fn super_visible() {}
pub(in crate::a::b) fn in_path() {}
const fn konst() -> u32 { 1 << 3 }
async fn asynchronous() {}
unsafe fn danger() {}
extern "C" fn c_abi(x: i32) -> i32 { x }
extern fn default_abi() {}
extern r"C" fn raw_abi() {}
pub const unsafe fn const_unsafe() {}
pub async unsafe fn async_unsafe() {}
pub const unsafe extern "C" fn everything() {}
unsafe extern "C" fn unsafe_c() {}
pub(crate) async fn in_crate() {}
const async unsafe extern "C" fn all_qualifiers() {}

fn generic<T, U>(t: T, u: U) -> (T, U) where T: Clone, U: Into<Vec<Vec<T>>> { (t, u) }
fn nested_generics(x: Vec<Vec<Option<u8>>>) -> HashMap<String, Vec<Box<dyn Fn(u8) -> u8>>> { todo!() }
fn shifts<T: Iterator<Item = Vec<u8>>>(t: T) -> Option<Vec<Vec<u8>>> where T: Clone { None }
fn const_generic<const N: usize>(a: [u8; N]) -> [u8; { N + 1 }] { todo!() }
fn const_arg() -> Wrapper<{ 3 + 4 }, 'x', true, -1> { todo!() }
fn defaulted<const B: bool = { 1 > 2 }>() {}
fn impl_trait(it: impl Iterator<Item = u8>) -> impl Fn(u8) -> Box<dyn Fn() -> u8> { move |x| Box::new(move || x) }
fn capturing<'a, T>(x: &'a T) -> impl Sized + use<'a, T> { x }
fn higher_ranked<F>(f: F) where for<'a> F: Fn(&'a str) -> &'a str {}
fn lifetimes<'a, 'b: 'a>(a: &'a str, b: &'b str) -> &'a str { if a.len() > b.len() { a } else { b } }
fn fn_pointer(f: fn(u8) -> u8, g: unsafe extern "C" fn()) -> extern "C" fn() -> u8 { todo!() }
fn qualified() -> <Vec<u8> as IntoIterator>::Item { 0 }
fn double_qualified() -> <<A as B>::C as D>::E { todo!() }
fn never() -> ! { loop {} }
fn patterns((a, b): (u8, u8), Point { x, y }: Point, [first, .., last]: [u8; 4], _: u8, mut m: u8, ref r: u8) {}
fn r#match(r#type: u8) -> u8 { r#type }
fn tuple_return() -> (u8, (u16, [u32; 2])) { (1, (2, [3, 4])) }
fn variadic_like(args: std::fmt::Arguments<'_>) {}
fn arrows_in_where<T>() where T: FnOnce() -> Result<Vec<u8>, Box<dyn std::error::Error>> {}
fn greater_equal<T: PartialOrd>(a: T, b: T) -> bool { a >= b && !(a >> 1 > b) }
