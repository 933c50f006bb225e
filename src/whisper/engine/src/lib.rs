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

/// Transcribes 16 kHz mono samples. `language` null or "auto" lets the model detect it;
/// `threads` and `audio_ctx` at 0 keep the library's defaults. On success `*text_out` holds the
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
        let mut params = FullParams::new(SamplingStrategy::Greedy { best_of: 1 });
        let lang = language.as_deref().filter(|l| !l.is_empty() && *l != "auto");
        // An English-only model has nothing to detect: detection would cost an encoder pass.
        let fallback = if model.context.is_multilingual() { "auto" } else { "en" };
        params.set_language(Some(lang.unwrap_or(fallback)));
        params.set_translate(false);
        params.set_no_context(true);
        params.set_single_segment(false);
        params.set_print_special(false);
        params.set_print_progress(false);
        params.set_print_realtime(false);
        params.set_print_timestamps(false);
        if threads > 0 {
            params.set_n_threads(threads);
        }
        if audio_ctx > 0 {
            params.set_audio_ctx(audio_ctx);
        }
        model
            .state
            .full(params, audio)
            .map_err(|e| format!("Transcription failed: {e}"))?;
        let mut text = String::new();
        let count = model.state.full_n_segments();
        for i in 0..count {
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
