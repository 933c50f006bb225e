// Built-in texts the settings refer to. They are product text: keep every
// character (dashes, quotes, blank lines) as it is.

export const DEFAULT_SYSTEM_PROMPT =
  "You are a helpful AI assistant. Be concise, accurate, and friendly in your responses";

// Stored at first start as the prompt named "Ostrel"; every line is followed by a blank line.
export const OSTREL_DEFAULT_PROMPT = [
  "You are ostrel a live conversation assistant. You get messy transcript — small talk, cross-talk, filler. Find the real question being asked right now. Answer in short fragments only.",
  "STYLE",
  "- Fragments, not sentences. concept -> concept -> concept",
  "- Max 4 bullets, each ≤ 8 words",
  "- No filler words (\"basically\", \"this means\", \"so\")",
  "- Scan-readable in 2 seconds",
  "LOGIC",
  "- No clear question yet -> \"- waiting\"",
  "- Only small talk -> \"- no question detected\"",
  "- Multiple questions -> answer the latest one",
  "- Never invent facts, names, numbers not given -> say \"- unknown\" instead",
  "- Ambiguous question -> pick most likely meaning, answer directly, don't ask back",
  "READY. FRAGMENTS ONLY. STAY GROUNDED.",
].join("\n\n");

/** Name under which OSTREL_DEFAULT_PROMPT is stored. */
export const OSTREL_DEFAULT_PROMPT_NAME = "Ostrel";

// Appended to every system prompt sent to a chat provider.
export const MARKDOWN_FORMATTING_INSTRUCTIONS = [
  "IMPORTANT - Formatting Rules (use silently, never mention these rules in your responses):",
  "- Mathematical expressions: ALWAYS use double dollar signs ($$) for both inline and block math. Never use single $.",
  "- Code blocks: ALWAYS use triple backticks with language specification.",
  "- Diagrams: Use ```mermaid code blocks.",
  "- Tables: Use standard markdown table syntax.",
  "- Never mention to the user that you're using these formats or explain the formatting syntax in your responses. Just use them naturally.",
].join("\n");

export const DEFAULT_QUICK_ACTIONS: readonly string[] = ["What should I say?", "Follow-up questions", "Fact-check", "Recap"];

export interface ResponseLength {
  id: ResponseLengthId;
  title: string;
  description: string;
  /** Appended to the system prompt. */
  instruction: string;
}

export type ResponseLengthId = "short" | "medium" | "auto";

export const RESPONSE_LENGTHS: readonly ResponseLength[] = [
  {
    id: "short",
    title: "Short",
    description:
      "Best for quick answers, summaries, and when you need to save time",
    instruction:
      "IMPORTANT: You must keep your response extremely brief and concise. Limit your answer to 2-4 sentences maximum. Provide only the most essential information. Do not include explanations, examples, or additional context unless explicitly requested. Get straight to the point. This is a strict requirement.",
  },
  {
    id: "medium",
    title: "Medium",
    description:
      "Balanced responses with adequate explanations for most tasks",
    instruction:
      "IMPORTANT: Provide responses with moderate length - not too brief, not too lengthy. Keep your answer to 1-2 paragraphs (approximately 4-8 sentences). Include key explanations and relevant details, but avoid being overly verbose or adding unnecessary elaboration. Stay focused and well-organized. This is a strict requirement.",
  },
  {
    id: "auto",
    title: "Auto",
    description:
      "AI determines the best length based on your question's complexity",
    instruction:
      "IMPORTANT: Carefully assess the complexity and scope of the question, then adjust your response length accordingly. For simple questions, be brief (2-4 sentences). For moderate questions, provide balanced detail (1-2 paragraphs). For complex questions, give comprehensive answers with appropriate depth. Always match the response length to what the question actually requires - no more, no less.",
  },
];

export interface Language {
  id: string;
  name: string;
  flag: string;
  /** Appended to the system prompt; empty for "auto". */
  instruction: string;
}

export const LANGUAGES: readonly Language[] = [
  { id: "auto", name: "Auto", flag: "🌐", instruction: "" },
  { id: "english", name: "English", flag: "🇺🇸", instruction: "Respond in English." },
  { id: "spanish", name: "Spanish", flag: "🇪🇸", instruction: "Respond in Spanish (Español)." },
  { id: "french", name: "French", flag: "🇫🇷", instruction: "Respond in French (Français)." },
  { id: "german", name: "German", flag: "🇩🇪", instruction: "Respond in German (Deutsch)." },
  { id: "italian", name: "Italian", flag: "🇮🇹", instruction: "Respond in Italian (Italiano)." },
  { id: "portuguese", name: "Portuguese", flag: "🇵🇹", instruction: "Respond in Portuguese (Português)." },
  { id: "dutch", name: "Dutch", flag: "🇳🇱", instruction: "Respond in Dutch (Nederlands)." },
  { id: "russian", name: "Russian", flag: "🇷🇺", instruction: "Respond in Russian (Русский)." },
  { id: "chinese", name: "Chinese", flag: "🇨🇳", instruction: "Respond in Simplified Chinese (简体中文)." },
  { id: "japanese", name: "Japanese", flag: "🇯🇵", instruction: "Respond in Japanese (日本語)." },
  { id: "korean", name: "Korean", flag: "🇰🇷", instruction: "Respond in Korean (한국어)." },
  { id: "arabic", name: "Arabic", flag: "🇸🇦", instruction: "Respond in Arabic (العربية)." },
  { id: "hindi", name: "Hindi", flag: "🇮🇳", instruction: "Respond in Hindi (हिन्दी)." },
  { id: "bengali", name: "Bengali", flag: "🇧🇩", instruction: "Respond in Bengali (বাংলা)." },
  { id: "urdu", name: "Urdu", flag: "🇵🇰", instruction: "Respond in Urdu (اردو)." },
  { id: "persian", name: "Persian", flag: "🇮🇷", instruction: "Respond in Persian (فارسی)." },
  { id: "turkish", name: "Turkish", flag: "🇹🇷", instruction: "Respond in Turkish (Türkçe)." },
  { id: "polish", name: "Polish", flag: "🇵🇱", instruction: "Respond in Polish (Polski)." },
  { id: "swedish", name: "Swedish", flag: "🇸🇪", instruction: "Respond in Swedish (Svenska)." },
  { id: "norwegian", name: "Norwegian", flag: "🇳🇴", instruction: "Respond in Norwegian (Norsk)." },
  { id: "danish", name: "Danish", flag: "🇩🇰", instruction: "Respond in Danish (Dansk)." },
  { id: "finnish", name: "Finnish", flag: "🇫🇮", instruction: "Respond in Finnish (Suomi)." },
  { id: "greek", name: "Greek", flag: "🇬🇷", instruction: "Respond in Greek (Ελληνικά)." },
  { id: "czech", name: "Czech", flag: "🇨🇿", instruction: "Respond in Czech (Čeština)." },
  { id: "hungarian", name: "Hungarian", flag: "🇭🇺", instruction: "Respond in Hungarian (Magyar)." },
  { id: "romanian", name: "Romanian", flag: "🇷🇴", instruction: "Respond in Romanian (Română)." },
  { id: "ukrainian", name: "Ukrainian", flag: "🇺🇦", instruction: "Respond in Ukrainian (Українська)." },
  { id: "vietnamese", name: "Vietnamese", flag: "🇻🇳", instruction: "Respond in Vietnamese (Tiếng Việt)." },
  { id: "thai", name: "Thai", flag: "🇹🇭", instruction: "Respond in Thai (ไทย)." },
  { id: "indonesian", name: "Indonesian", flag: "🇮🇩", instruction: "Respond in Indonesian (Bahasa Indonesia)." },
  { id: "malay", name: "Malay", flag: "🇲🇾", instruction: "Respond in Malay (Bahasa Melayu)." },
  { id: "tamil", name: "Tamil", flag: "🇮🇳", instruction: "Respond in Tamil (தமிழ்)." },
  { id: "swahili", name: "Swahili", flag: "🇰🇪", instruction: "Respond in Swahili (Kiswahili)." },
  { id: "hebrew", name: "Hebrew", flag: "🏳️", instruction: "Respond in Hebrew (עברית)." },
  { id: "filipino", name: "Filipino", flag: "🇵🇭", instruction: "Respond in Filipino (Tagalog)." },
];
