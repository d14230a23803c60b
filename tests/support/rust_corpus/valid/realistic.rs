//! A small library as it might really be written.
use std::collections::HashMap;
use std::error::Error;
use std::fmt;
use std::sync::{Arc, Mutex};

/// A failure of the store.
#[derive(Debug, Clone, PartialEq, Eq)]
pub enum StoreError {
    /// The key was not there.
    Missing { key: String },
    Full(usize),
    #[allow(dead_code)]
    Other,
}

impl fmt::Display for StoreError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            StoreError::Missing { key } => write!(f, "missing key {key:?}"),
            StoreError::Full(n) if *n > 100 => write!(f, "very full: {}", n),
            StoreError::Full(n) => write!(f, "full: {n}"),
            StoreError::Other => f.write_str("other"),
        }
    }
}

impl Error for StoreError {}

pub trait Store<K, V>: Send + Sync
where
    K: std::hash::Hash + Eq,
{
    type Iter<'a>: Iterator<Item = (&'a K, &'a V)>
    where
        Self: 'a,
        K: 'a,
        V: 'a;

    fn get(&self, key: &K) -> Result<&V, StoreError>;
    fn put(&mut self, key: K, value: V) -> Option<V>;
    fn iter<'a>(&'a self) -> Self::Iter<'a>;
    fn len(&self) -> usize {
        self.iter().count()
    }
}

#[derive(Default)]
pub struct MemoryStore<K, V> {
    items: HashMap<K, V>,
    capacity: Option<usize>,
}

impl<K: std::hash::Hash + Eq + Send + Sync + fmt::Debug, V: Send + Sync> Store<K, V> for MemoryStore<K, V> {
    type Iter<'a> = std::collections::hash_map::Iter<'a, K, V> where Self: 'a, K: 'a, V: 'a;

    fn get(&self, key: &K) -> Result<&V, StoreError> {
        self.items.get(key).ok_or_else(|| StoreError::Missing { key: format!("{:?}", key) })
    }

    fn put(&mut self, key: K, value: V) -> Option<V> {
        if let Some(cap) = self.capacity {
            if self.items.len() >= cap && !self.items.contains_key(&key) {
                return None;
            }
        }
        self.items.insert(key, value)
    }

    fn iter<'a>(&'a self) -> Self::Iter<'a> {
        self.items.iter()
    }
}

pub fn word_counts(text: &str) -> Vec<(String, usize)> {
    let mut counts: HashMap<String, usize> = HashMap::new();
    for word in text.split_whitespace().map(|w| w.trim_matches(|c: char| !c.is_alphanumeric()).to_lowercase()) {
        if word.is_empty() {
            continue;
        }
        *counts.entry(word).or_insert(0) += 1;
    }
    let mut sorted: Vec<_> = counts.into_iter().collect();
    sorted.sort_by(|a, b| b.1.cmp(&a.1).then_with(|| a.0.cmp(&b.0)));
    sorted
}

pub fn shared_counter() -> impl Fn() -> usize {
    let count = Arc::new(Mutex::new(0usize));
    move || {
        let mut guard = count.lock().unwrap();
        *guard += 1;
        *guard
    }
}

pub fn parse_pairs<'a>(input: &'a str) -> Result<Vec<(&'a str, i64)>, Box<dyn Error + Send + Sync>> {
    input
        .lines()
        .filter(|l| !l.trim_start().starts_with('#'))
        .map(|line| {
            let (k, v) = line.split_once('=').ok_or("no '=' in line")?;
            Ok((k.trim(), v.trim().parse::<i64>()?))
        })
        .collect()
}

struct Matrix<const R: usize, const C: usize>([[f64; C]; R]);

impl<const R: usize, const C: usize> Matrix<R, C> {
    fn transpose(&self) -> Matrix<C, R> {
        let mut out = [[0.0; R]; C];
        for (i, row) in self.0.iter().enumerate() {
            for (j, v) in row.iter().enumerate() {
                out[j][i] = *v;
            }
        }
        Matrix(out)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn counts_words() {
        let got = word_counts("a b a, B!");
        assert_eq!(got, vec![("a".to_string(), 2), ("b".to_string(), 2)]);
    }

    #[test]
    #[should_panic(expected = "boom")]
    fn panics() {
        panic!("boom");
    }
}
