//! Stand-in for the runtime's attribute crate. It works on raw token streams because it must
//! build without any dependency.

use proc_macro::{Delimiter, TokenStream, TokenTree};

#[proc_macro_attribute]
pub fn main(attr: TokenStream, item: TokenStream) -> TokenStream {
    mark(Kind::Entrypoint, attr, item)
}

#[proc_macro_attribute]
pub fn task(attr: TokenStream, item: TokenStream) -> TokenStream {
    mark(Kind::Task, attr, item)
}

#[derive(Clone, Copy)]
enum Kind {
    Entrypoint,
    Task,
}

impl Kind {
    fn section(self) -> &'static str {
        match self {
            Kind::Entrypoint => "brindlemoor.entrypoints",
            Kind::Task => "brindlemoor.tasks",
        }
    }
}

fn mark(kind: Kind, attr: TokenStream, item: TokenStream) -> TokenStream {
    let function = match function_name(&item) {
        Some(name) => name,
        None => return compile_error("brindlemoor attributes can only mark functions"),
    };
    let name = match name_argument(attr) {
        Ok(Some(name)) => name,
        Ok(None) => match kind {
            Kind::Entrypoint => function.strip_suffix("_main").unwrap_or(&function).to_string(),
            Kind::Task => function.clone(),
        },
        Err(message) => return compile_error(&message),
    };
    let package = std::env::var("CARGO_PKG_NAME").unwrap_or_default();
    let record = format!(
        "{{\"abi_version\":1,\"export\":{},\"name\":{},\"required_capabilities\":[],\"stable_id\":{}}}\n",
        json_string(&function),
        json_string(&name),
        json_string(&format!("{}::{}", package, name)),
    );
    let bytes: Vec<String> = record.bytes().map(|b| b.to_string()).collect();
    let descriptor = format!(
        "const _: () = {{ #[used] #[link_section = \"{}\"] static DESCRIPTOR: [u8; {}] = [{}]; }};",
        kind.section(),
        record.len(),
        bytes.join(", ")
    );
    let mut out: TokenStream = "#[no_mangle]".parse().unwrap();
    out.extend(item);
    out.extend(descriptor.parse::<TokenStream>().unwrap());
    out
}

// The identifier after the `fn` keyword at the top level of the item.
fn function_name(item: &TokenStream) -> Option<String> {
    let mut tokens = item.clone().into_iter();
    while let Some(token) = tokens.next() {
        if let TokenTree::Ident(ident) = &token {
            if ident.to_string() == "fn" {
                if let Some(TokenTree::Ident(name)) = tokens.next() {
                    return Some(name.to_string().trim_start_matches("r#").to_string());
                }
                return None;
            }
        }
    }
    None
}

// The value of a `name = "..."` argument, if any; other arguments are refused.
fn name_argument(attr: TokenStream) -> Result<Option<String>, String> {
    let tokens: Vec<TokenTree> = attr.into_iter().collect();
    let mut name = None;
    for argument in tokens.split(|t| matches!(t, TokenTree::Punct(p) if p.as_char() == ',')) {
        match argument {
            [] => {}
            [TokenTree::Ident(key), TokenTree::Punct(eq), TokenTree::Literal(value)]
                if key.to_string() == "name" && eq.as_char() == '=' =>
            {
                if name.is_none() {
                    name = Some(string_literal(&value.to_string())?);
                }
            }
            [TokenTree::Group(group)] if group.delimiter() == Delimiter::None => {
                return name_argument(group.stream());
            }
            _ => return Err("expected `name = \"...\"`".to_string()),
        }
    }
    Ok(name)
}

// The value of a plain or raw string literal as written in the source.
fn string_literal(text: &str) -> Result<String, String> {
    if let Some(raw) = text.strip_prefix('r') {
        let hashes = raw.len() - raw.trim_start_matches('#').len();
        let inner = &raw[hashes..raw.len() - hashes];
        return inner
            .strip_prefix('"')
            .and_then(|s| s.strip_suffix('"'))
            .map(str::to_string)
            .ok_or_else(|| "name must be a string literal".to_string());
    }
    let inner = text
        .strip_prefix('"')
        .and_then(|s| s.strip_suffix('"'))
        .ok_or_else(|| "name must be a string literal".to_string())?;
    let mut out = String::new();
    let mut chars = inner.chars();
    while let Some(c) = chars.next() {
        if c != '\\' {
            out.push(c);
            continue;
        }
        match chars.next() {
            Some('n') => out.push('\n'),
            Some('t') => out.push('\t'),
            Some('r') => out.push('\r'),
            Some('0') => out.push('\0'),
            Some('\\') => out.push('\\'),
            Some('"') => out.push('"'),
            Some('\'') => out.push('\''),
            _ => return Err("unsupported escape in name".to_string()),
        }
    }
    Ok(out)
}

fn json_string(text: &str) -> String {
    let mut out = String::from("\"");
    for c in text.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            c if (c as u32) < 0x20 => out.push_str(&format!("\\u{:04x}", c as u32)),
            c => out.push(c),
        }
    }
    out.push('"');
    out
}

fn compile_error(message: &str) -> TokenStream {
    format!("compile_error!({:?});", message).parse().unwrap()
}
