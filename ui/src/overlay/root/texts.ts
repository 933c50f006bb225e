// The panel's own texts.
export const INPUT_PLACEHOLDER = "Ask me anything...";
export const VISIBLE_STRIP_TEXT = "VISIBLE — Screen share will show this app";
export const RENDER_FAILURE_TEXT = "Oops! Something went wrong. Click reload to restart the app.";

export const ATTACH_IMAGES = "Attach images";
export const OPEN_DASHBOARD = "Open dashboard";
export const SHOW_CONVERSATION = "Show current conversation";
export const RELOAD = "Reload";
export const MOVE_PANEL = "Drag to move";

export const ANSWER_TITLE = "AI Response";
export const CONVERSATION_MODE_TITLE = "Conversation Mode";
export const SCROLL_HINT = "(Use arrow keys to scroll)";
export const GENERATING = "Generating response...";
export const CANCEL_LOADING = "Cancel loading";
export const CLOSE_AND_START_NEW = "Close and start new conversation";
export const CLEAR_CONVERSATION = "Clear conversation";

export const CURRENT_CONVERSATION = "Current Conversation";
export const NEW_CHAT = "New Chat";
export const CLOSE = "Close";
export const REMOVE_IMAGE = "Remove image";
export const ADD_MORE_IMAGES = "Add More Images";
export const REMOVE_ALL_IMAGES = "Remove All Images";
