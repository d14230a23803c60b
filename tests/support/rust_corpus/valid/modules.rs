//! Inline modules, nested, with inner attributes and items in them.
pub mod outer {
    //! Docs of outer.
    #![allow(unused)]

    pub mod middle {
        pub(in crate::outer) mod inner {
            #[brindlemoor::main]
            pub fn nested_main() {}

            pub fn helper() -> u8 { 7 }
        }
    }

    mod empty {}

    #[cfg(test)]
    mod tests {
        #[test]
        fn works() {}
    }

    impl super::Thing {
        fn method() {}
    }

    fn body_with_items() {
        mod in_body {}
        fn nested() {}
        struct InBody;
    }
}

pub struct Thing;

mod r#async {
    fn r#fn() {}
}
mod declared;
#[cfg(windows)]
mod platform;
