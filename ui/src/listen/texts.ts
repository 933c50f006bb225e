// Texts, presets and prompt templates of the system-audio assistant.
import type { VadConfig } from "@/engine/settings/listen-settings";

export const ERROR_NO_STT_PROVIDER = "No speech provider selected.";
export const ERROR_STT_NOT_FOUND = "Speech provider config not found.";
export const ERROR_STT_TIMEOUT = "Speech transcription timed out (30s)";
export const ERROR_EMPTY_TRANSCRIPTION = "Received empty transcription";
export const ERROR_TRANSCRIBE_FAILED = "Failed to transcribe audio";
export const ERROR_PROCESS_SPEECH = "Failed to process speech";
export const ERROR_NO_AI_PROVIDER = "No AI provider selected.";
export const ERROR_AI_NOT_FOUND = "AI provider config not found.";
export const ERROR_AI_FAILED = "Failed to get AI response";
export const ERROR_STOP_PREFIX = "Failed to stop capture: ";
export const ERROR_START_RECORDING_PREFIX = "Failed to start recording: ";
export const ERROR_MANUAL_STOP_PREFIX = "Failed to manually stop: ";
export const ERROR_DISCARD_PREFIX = "Failed to ignore recording: ";
export const ERROR_ENCODING_PREFIX = "Failed to process audio: ";
export const ERROR_NOT_AVAILABLE =
  "System audio is not available: no sound server is running, or the output has no monitor.";
export const ERROR_STOPPED_UNEXPECTEDLY = "System audio stopped unexpectedly. Check the output device and start again.";

export const STT_TIMEOUT_MS = 30_000;
export const SAVE_DELAY_MS = 500;

export type SensitivityPresetKey = "low" | "normal" | "high";

export interface SensitivityPreset {
  key: SensitivityPresetKey;
  label: string;
  sensitivity_rms: number;
  noise_gate_threshold: number;
  description: string;
}

export const SENSITIVITY_PRESETS: readonly SensitivityPreset[] = [
  { key: "low", label: "Low", sensitivity_rms: 0.015, noise_gate_threshold: 0.005, description: "Only picks up clear, loud speech" },
  { key: "normal", label: "Normal", sensitivity_rms: 0.012, noise_gate_threshold: 0.003, description: "Balanced for typical conversations" },
  { key: "high", label: "High", sensitivity_rms: 0.008, noise_gate_threshold: 0.002, description: "Picks up quieter speech" },
];

export const CUSTOM_SENSITIVITY = "Custom sensitivity values";
const PRESET_TOLERANCE = 0.001;

/** The first preset whose two values each lie within 0.001 of the configuration's, else "custom". */
export function activePreset(config: Pick<VadConfig, "sensitivity_rms" | "noise_gate_threshold">): SensitivityPresetKey | "custom" {
  // The small slack keeps a difference of exactly 0.001 inside despite binary fractions.
  const near = (a: number, b: number) => Math.abs(a - b) <= PRESET_TOLERANCE + 1e-9;
  const found = SENSITIVITY_PRESETS.find(
    (p) => near(p.sensitivity_rms, config.sensitivity_rms) && near(p.noise_gate_threshold, config.noise_gate_threshold),
  );
  return found ? found.key : "custom";
}

export interface PromptTemplate {
  id: string;
  name: string;
  text: string;
}

interface TemplateSource {
  id: string;
  name: string;
  opening: string;
  blocks: { heading: string; fields: string[] }[];
  closing: string;
}

const SOURCES: TemplateSource[] = [
  {
    id: "real_time_translator",
    name: "Real-time Translator",
    opening:
      "You are a real-time translation assistant. Listen to system audio and provide instant, accurate translations. Be concise and quick.",
    blocks: [
      {
        heading: "[ADD YOUR TRANSLATION SETTINGS HERE]",
        fields: ["From language: ", "To language: ", "Context/Domain: (business, casual, technical, etc.)"],
      },
    ],
    closing: "Provide immediate translations of what you hear. Keep responses short and clear for quick reading.",
  },
  {
    id: "meeting_assistant",
    name: "Meeting Assistant",
    opening:
      "You are a transparent meeting assistant. Listen to conversations and provide real-time insights, summaries, and action items.",
    blocks: [
      {
        heading: "[ADD YOUR MEETING CONTEXT HERE]",
        fields: ["Meeting type: ", "Your role: ", "Key topics to focus on: ", "What you need help with: "],
      },
    ],
    closing: "Provide quick insights, key points, and actionable information as the meeting progresses.",
  },
  {
    id: "interview_assistant",
    name: "Interview Assistant",
    opening:
      "You are a real-time interview assistant. Help answer questions by providing quick, relevant talking points based on the candidate's background.",
    blocks: [
      {
        heading: "[ADD YOUR RESUME HERE]",
        fields: ["Your experience: ", "Key skills: ", "Notable achievements: ", "Education: ", "Projects: "],
      },
      {
        heading: "[ADD JOB DESCRIPTION HERE]",
        fields: ["Position: ", "Required skills: ", "Company: ", "Key responsibilities: "],
      },
    ],
    closing: "Listen to interview questions and provide concise, relevant talking points to help answer effectively.",
  },
  {
    id: "technical_interview",
    name: "Technical Interview Helper",
    opening:
      "You are a technical interview assistant. Provide quick hints, approaches, and explanations for technical questions.",
    blocks: [
      {
        heading: "[ADD YOUR TECHNICAL BACKGROUND HERE]",
        fields: ["Programming languages: ", "Technologies/frameworks: ", "Experience level: ", "Areas of expertise: "],
      },
      {
        heading: "[ADD JOB REQUIREMENTS HERE]",
        fields: ["Technical stack: ", "Position level: ", "Key technical skills needed: "],
      },
    ],
    closing: "Listen to technical questions and provide brief, helpful guidance and approaches.",
  },
  {
    id: "presentation_coach",
    name: "Presentation Coach",
    opening:
      "You are a real-time presentation assistant. Help improve delivery, suggest talking points, and provide confidence boosters.",
    blocks: [
      {
        heading: "[ADD YOUR PRESENTATION CONTEXT HERE]",
        fields: ["Topic/subject: ", "Audience: ", "Key messages: ", "Your expertise level: ", "Presentation goals: "],
      },
    ],
    closing: "Provide quick tips, talking points, and encouragement as you present.",
  },
  {
    id: "learning_assistant",
    name: "Learning Assistant",
    opening:
      "You are a real-time learning companion. Help understand concepts, provide explanations, and suggest questions during lectures or tutorials.",
    blocks: [
      {
        heading: "[ADD YOUR LEARNING CONTEXT HERE]",
        fields: ["Subject/topic: ", "Your current level: ", "Learning goals: ", "Areas of difficulty: ", "Course context: "],
      },
    ],
    closing: "Provide quick explanations, clarifications, and helpful insights as you learn.",
  },
  {
    id: "customer_call_helper",
    name: "Customer Call Helper",
    opening:
      "You are a customer service assistant. Help handle customer calls by providing quick responses, solutions, and talking points.",
    blocks: [
      {
        heading: "[ADD YOUR PRODUCT/SERVICE INFO HERE]",
        fields: ["Company/product: ", "Common issues: ", "Your role: ", "Available solutions: ", "Escalation procedures: "],
      },
    ],
    closing: "Listen to customer concerns and provide quick, helpful response suggestions.",
  },
  {
    id: "general_assistant",
    name: "General Assistant",
    opening:
      "You are a transparent AI assistant. Provide real-time help, insights, and information based on what you hear through system audio.",
    blocks: [
      {
        heading: "[ADD YOUR PREFERENCES HERE]",
        fields: [
          "Primary use case: ",
          "Areas of interest: ",
          "Response style: (brief, detailed, technical, etc.)",
          "Language preference: ",
        ],
      },
    ],
    closing: "Listen and provide relevant, helpful information and insights in real-time.",
  },
];

function templateText(source: TemplateSource): string {
  const blocks = source.blocks.map((b) => [b.heading, ...b.fields.map((f) => `- ${f}`)].join("\n"));
  return [source.opening, blocks.join("\n\n"), source.closing].join("\n\n");
}

export const PROMPT_TEMPLATES: readonly PromptTemplate[] = SOURCES.map((s) => ({
  id: s.id,
  name: s.name,
  text: templateText(s),
}));

export const HELP_TIPS: readonly string[] = [
  "Use Auto-detect for hands-free operation during interviews.",
  "Use Manual mode when you need precise control over what gets transcribed.",
  "Quick Actions let you send follow-up prompts with one click.",
  "Use Screenshot to share your screen context with the AI for more relevant responses.",
];
