//! whisper.cpp (through whisper-rs) behind a small C ABI for the C++ core.
//!
//! Thread rule: one model handle is used by one thread at a time (the core serialises loads,
//! unloads and transcriptions). The last error is per thread.

use std::cell::RefCell;
use std::ffi::{c_char, c_int, CStr, CString};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::ptr;

use whisper_rs::{
    FullParams, SamplingStrategy, WhisperContext, WhisperContextParameters, WhisperState,
};

pub struct OstrelWhisperModel {
    // Declared first: the state must go before the context it was made from.
    state: WhisperState,
    context: WhisperContext,
}

thread_local! {
    static LAST_ERROR: RefCell<CString> = RefCell::new(CString::default());
}

fn set_error(message: &str) {
    let clean = message.replace('\0', " ");
    LAST_ERROR.with(|e| *e.borrow_mut() = CString::new(clean).unwrap_or_default());
}

fn panic_text(payload: Box<dyn std::any::Any + Send>) -> String {
    if let Some(s) = payload.downcast_ref::<&str>() {
        format!("internal error: {s}")
    } else if let Some(s) = payload.downcast_ref::<String>() {
        format!("internal error: {s}")
    } else {
        "internal error".to_string()
    }
}

/// The text of the last failure on this thread; valid until the next call on it.
#[no_mangle]
pub extern "C" fn ostrel_whisper_last_error() -> *const c_char {
    LAST_ERROR.with(|e| e.borrow().as_ptr())
}

/// Loads a model file and creates its decoding state. Null on failure (see last error).
///
/// # Safety
/// `path` is a NUL-terminated string.
#[no_mangle]
pub unsafe extern "C" fn ostrel_whisper_load(path: *const c_char) -> *mut OstrelWhisperModel {
    if path.is_null() {
        set_error("no model path");
        return ptr::null_mut();
    }
    let path = CStr::from_ptr(path).to_string_lossy().into_owned();
    let result = catch_unwind(AssertUnwindSafe(|| -> Result<OstrelWhisperModel, String> {
        // Keeps whisper.cpp's own log lines off stderr; installed once.
        whisper_rs::install_logging_hooks();
        let mut params = WhisperContextParameters::default();
        params.use_gpu(false);
        let context = WhisperContext::new_with_params(&path, params)
            .map_err(|e| format!("{e}"))?;
        let state = context
            .create_state()
            .map_err(|e| format!("Failed to create whisper state: {e}"))?;
        Ok(OstrelWhisperModel { state, context })
    }));
    match result {
        Ok(Ok(model)) => Box::into_raw(Box::new(model)),
        Ok(Err(message)) => {
            set_error(&message);
            ptr::null_mut()
        }
        Err(payload) => {
            set_error(&panic_text(payload));
            ptr::null_mut()
        }
    }
}

/// The encoder's full context (30 s of audio).
const FULL_AUDIO_CTX: c_int = 1500;
/// whisper.cpp's defaults for a failed decode: mean log-probability below, or the entropy of
/// the last 32 tokens (low when the text repeats itself) below.
const LOGPROB_THOLD: f32 = -1.0;
const ENTROPY_THOLD: f32 = 2.4;
const ENTROPY_WINDOW: usize = 32;
/// whisper.cpp's window: 30 s at 16 kHz.
const WINDOW_SAMPLES: usize = 30 * 16000;

/// Tokens a window of this length may take: far above speech (about 6 a second with the
/// timestamps), and above the entropy test's 32 so that a repeating decode is caught.
fn token_budget(sample_count: usize) -> c_int {
    let seconds = sample_count.div_ceil(16000);
    (48 + 8 * seconds).min(224) as c_int
}

fn decode(
    model: &mut OstrelWhisperModel,
    language: &str,
    threads: c_int,
    audio_ctx: c_int,
    retries: bool,
    audio: &[f32],
) -> Result<(), String> {
    let mut params = FullParams::new(SamplingStrategy::Greedy { best_of: 1 });
    params.set_language(Some(language));
    params.set_translate(false);
    params.set_no_context(true);
    // Audio of one window is decoded as one segment within a token budget: a decode that
    // repeats itself then ends at the budget (and fails the checks) instead of leaving
    // whisper.cpp's window short, which sends it through the same audio again and again.
    let one_window = audio.len() <= WINDOW_SAMPLES;
    params.set_single_segment(one_window);
    let mut encodes: u32 = 0;
    if one_window {
        params.set_max_tokens(token_budget(audio.len()));
        // SAFETY: `encodes` outlives the call to full() below, the only user of the pointer.
        unsafe {
            params.set_start_encoder_callback(Some(first_window_only));
            params.set_start_encoder_callback_user_data(
                &mut encodes as *mut u32 as *mut std::ffi::c_void,
            );
        }
    }
    params.set_print_special(false);
    params.set_print_progress(false);
    params.set_print_realtime(false);
    params.set_print_timestamps(false);
    if !retries {
        params.set_temperature_inc(0.0);
    }
    if threads > 0 {
        params.set_n_threads(threads);
    }
    if audio_ctx > 0 {
        params.set_audio_ctx(audio_ctx);
    }
    model
        .state
        .full(params, audio)
        .map_err(|e| format!("Transcription failed: {e}"))
}

/// Lets whisper.cpp encode one window only. Audio of one window has nothing after it, but a
/// decode that fails leaves the window's end short and whisper.cpp would go through the rest of
/// it again (and again), each time with its retries.
unsafe extern "C" fn first_window_only(
    _context: *mut whisper_rs::WhisperSysContext,
    _state: *mut whisper_rs::WhisperSysState,
    user_data: *mut std::ffi::c_void,
) -> bool {
    let encodes = &mut *(user_data as *mut u32);
    *encodes += 1;
    *encodes == 1
}

/// Whether the last decode fails whisper.cpp's tests (over its text tokens, timestamps left out).
fn decode_failed(model: &OstrelWhisperModel) -> bool {
    let eot = model.context.token_eot();
    let mut ids = Vec::new();
    let mut logprob_sum = 0.0f32;
    for i in 0..model.state.full_n_segments() {
        let Some(segment) = model.state.get_segment(i) else {
            return true;
        };
        for t in 0..segment.n_tokens() {
            let Some(token) = segment.get_token(t) else {
                return true;
            };
            let data = token.token_data();
            if data.id < eot {
                ids.push(data.id);
                logprob_sum += data.plog;
            }
        }
    }
    failed_by_thresholds(&ids, logprob_sum)
}

fn failed_by_thresholds(ids: &[i32], logprob_sum: f32) -> bool {
    if ids.is_empty() {
        return false;
    }
    if logprob_sum / (ids.len() as f32) < LOGPROB_THOLD {
        return true;
    }
    if ids.len() <= ENTROPY_WINDOW {
        return false;
    }
    let last = &ids[ids.len() - ENTROPY_WINDOW..];
    let mut counts = std::collections::HashMap::new();
    for id in last {
        *counts.entry(*id).or_insert(0u32) += 1;
    }
    let n = last.len() as f32;
    let entropy: f32 = counts
        .values()
        .map(|&c| {
            let p = c as f32 / n;
            -p * p.ln()
        })
        .sum();
    entropy < ENTROPY_THOLD
}

fn read_text(model: &OstrelWhisperModel) -> Result<String, String> {
    let mut text = String::new();
    for i in 0..model.state.full_n_segments() {
        let segment = model
            .state
            .get_segment(i)
            .ok_or_else(|| format!("Failed to get segment text: segment {i} missing"))?;
        let piece = segment
            .to_str_lossy()
            .map_err(|e| format!("Failed to get segment text: {e}"))?;
        text.push_str(&piece);
        text.push(' ');
    }
    Ok(text)
}

/// Transcribes 16 kHz mono samples. `language` null or "auto" lets the model detect it;
/// `threads` and `audio_ctx` at 0 keep the library's defaults; a shortened `audio_ctx` is tried
/// first and the full context used when its decode fails. On success `*text_out` holds the
/// segments' texts, each followed by one space (free with ostrel_whisper_free_text) and 0 is
/// returned; -1 on failure (see last error).
///
/// # Safety
/// `model` comes from ostrel_whisper_load; `samples` holds `sample_count` floats; `language` is
/// null or NUL-terminated; `text_out` is writable.
#[no_mangle]
pub unsafe extern "C" fn ostrel_whisper_transcribe(
    model: *mut OstrelWhisperModel,
    samples: *const f32,
    sample_count: usize,
    language: *const c_char,
    threads: c_int,
    audio_ctx: c_int,
    text_out: *mut *mut c_char,
) -> c_int {
    if model.is_null() || text_out.is_null() || (samples.is_null() && sample_count > 0) {
        set_error("invalid arguments");
        return -1;
    }
    *text_out = ptr::null_mut();
    let language = if language.is_null() {
        None
    } else {
        Some(CStr::from_ptr(language).to_string_lossy().into_owned())
    };
    let audio: &[f32] = if sample_count == 0 {
        &[]
    } else {
        std::slice::from_raw_parts(samples, sample_count)
    };
    let model = &mut *model;
    let result = catch_unwind(AssertUnwindSafe(|| -> Result<String, String> {
        let lang = language.as_deref().filter(|l| !l.is_empty() && *l != "auto");
        // An English-only model has nothing to detect: detection would cost an encoder pass.
        let fallback = if model.context.is_multilingual() { "auto" } else { "en" };
        let lang = lang.unwrap_or(fallback);
        if audio_ctx > 0 && audio_ctx < FULL_AUDIO_CTX {
            // A shortened context is fast while the decode goes well, but when it does not
            // (a clip ending inside a word, say) whisper.cpp's retries at rising temperatures
            // each repeat themselves up to the token limit: minutes instead of a second. So
            // the shortened context gets one greedy pass, and a pass that fails whisper.cpp's
            // own tests is done again with the full context and the usual retries.
            let started = std::time::Instant::now();
            decode(model, lang, threads, audio_ctx, false, audio)?;
            if !decode_failed(model) {
                return read_text(model);
            }
            // Diagnostic lines stay silent unless OSTREL_WHISPER_LOG is set, as in the core.
            if std::env::var_os("OSTREL_WHISPER_LOG").is_some() {
                let ms = started.elapsed().as_millis();
                let tokens: c_int = (0..model.state.full_n_segments())
                    .filter_map(|i| model.state.get_segment(i).map(|s| s.n_tokens()))
                    .sum();
                eprintln!("Audio context {audio_ctx} failed the decode checks after {ms} ms ({tokens} tokens); again with the full context");
            }
        }
        decode(model, lang, threads, 0, true, audio)?;
        read_text(model)
    }));
    match result {
        Ok(Ok(text)) => {
            let c = CString::new(text.replace('\0', "")).unwrap_or_default();
            *text_out = c.into_raw();
            0
        }
        Ok(Err(message)) => {
            set_error(&message);
            -1
        }
        Err(payload) => {
            set_error(&panic_text(payload));
            -1
        }
    }
}

/// # Safety
/// `text` is null or came from ostrel_whisper_transcribe.
#[no_mangle]
pub unsafe extern "C" fn ostrel_whisper_free_text(text: *mut c_char) {
    if !text.is_null() {
        drop(CString::from_raw(text));
    }
}

/// # Safety
/// `model` is null or came from ostrel_whisper_load, and is not used afterwards.
#[no_mangle]
pub unsafe extern "C" fn ostrel_whisper_free(model: *mut OstrelWhisperModel) {
    if !model.is_null() {
        let _ = catch_unwind(AssertUnwindSafe(|| drop(Box::from_raw(model))));
    }
}
