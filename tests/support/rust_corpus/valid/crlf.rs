// A file with CR LF line endings.
/// Doc comment
#[brindlemoor::main(name = "crlf")]
fn crlf_main() {
    let s = "a string
spanning lines";
    let r = r#"raw
lines"#;
    let cont = "continued \
       here";
}
/* block
 comment */
mod m {
    fn f() {}
}
