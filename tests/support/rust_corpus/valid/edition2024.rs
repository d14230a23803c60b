// Newer editions: unsafe extern blocks with safe items, unsafe attributes, async closures,
// let-else, C strings, gen-free 2024 code, precise capturing.
unsafe extern "C" {
    safe fn f();
    pub safe fn g(x: i32) -> i32;
    unsafe fn h(p: *const u8);
    pub safe static LIMIT: u32;
    pub unsafe static mut STATE: u8;
}
unsafe extern {
    fn no_abi();
}

#[unsafe(no_mangle)]
pub extern "C" fn exported() {}

#[unsafe(export_name = "renamed")]
pub fn renamed() {}

#[unsafe(link_section = ".custom")]
static PLACED: u8 = 0;

async fn async_closures() {
    let add = async |x: u32| x + 1;
    let captured = async move || add(2).await;
    let v = captured().await;
    let plain = async { 5 };
    let r = plain.await;
}

fn let_else(v: Option<u32>, s: &str) -> u32 {
    let Some(x) = v else { return 0 };
    let Ok(n) = s.parse::<u32>() else {
        panic!("not a number");
    };
    let [a, b, ..] = [1, 2, 3, 4] else { unreachable!() };
    x + n + a + b
}

fn let_chains(a: Option<u8>, b: Option<u8>) -> u8 {
    if let Some(x) = a && let Some(y) = b && x > y { x } else { 0 }
}

fn c_strings() -> &'static core::ffi::CStr {
    c"hello"
}

fn raw_lifetime<'r#a>(x: &'r#a u8) -> &'r#a u8 { x }

fn capturing<'a>(x: &'a u8) -> impl Sized + use<'a> { x }

fn inline_const() -> [Option<String>; 4] {
    [const { None }; 4]
}

struct Wrapper<const N: usize>;
impl<const N: usize> Wrapper<N> {
    const DOUBLE: usize = N * 2;
    fn get(&self) -> [u8; N] { [0; N] }
}
impl Wrapper<{ 1 + 2 }> {}
fn generic_const_expr<const N: usize>() -> Wrapper<{ N }> { Wrapper }
