//! A small Brindlemoor project: one entrypoint that runs two tasks' worth of work.

/// Counts the words of a fixed greeting.
#[brindlemoor::task]
pub fn count_words() -> i32 {
    "hello from brindlemoor".split_whitespace().count() as i32
}

/// Sums the bytes of the greeting, a stand-in for real work.
#[brindlemoor::task(name = "checksum")]
pub fn checksum_greeting() -> i32 {
    "hello from brindlemoor".bytes().map(i32::from).sum()
}

/// The default entrypoint.
#[brindlemoor::main]
pub fn build_main() -> i32 {
    count_words() + checksum_greeting()
}
