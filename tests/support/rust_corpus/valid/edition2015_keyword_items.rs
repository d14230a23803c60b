// 2015 edition code: words that later became keywords, and `safe`, which is one only inside
// extern blocks, name constants, statics and other items.
const async: u32 = 0;
pub const safe: u32 = 1;
pub(crate) const try: &str = "try";
const dyn: bool = false;
static await: u32 = 2;
static mut gen: u8 = 3;

struct dyn_state;
type async_id = u32;

#[brindlemoor::task]
fn async_main() -> u32 {
    async + safe
}
