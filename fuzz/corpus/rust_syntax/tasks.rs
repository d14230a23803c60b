/// A task.
#[brindlemoor::task(name = "first")]
pub fn first<
    /// The input.
    T,
>(t: T) -> T { t }

#[brindlemoor::main]
pub async fn build_main() {}

mod inner {
    #[brindlemoor::main(name = r#"other"#)]
    fn other() {}
}
const async: u32 = 0;
use a::{b::{self, c as _}, d::*};
