import {
  AudioLines,
  Camera,
  Keyboard,
  MessageSquareText,
  MessagesSquare,
  Mic,
  ScrollText,
  Server,
  Settings,
  ShieldCheck,
  Sparkles,
  type LucideIcon,
} from "lucide-react";

export interface NavEntry {
  label: string;
  route: string;
  icon: LucideIcon;
}

export interface NavSection {
  /** Null for the first, unlabelled section. */
  label: string | null;
  entries: NavEntry[];
}

export const NAV_SECTIONS: readonly NavSection[] = [
  {
    label: null,
    entries: [
      { label: "Setup", route: "/dashboard", icon: Sparkles },
      { label: "Chats", route: "/chats", icon: MessagesSquare },
    ],
  },
  {
    label: "Preferences",
    entries: [
      { label: "System prompts", route: "/system-prompts", icon: ScrollText },
      { label: "Responses", route: "/responses", icon: MessageSquareText },
      { label: "Screenshot", route: "/screenshot", icon: Camera },
      { label: "Cursor & Shortcuts", route: "/shortcuts", icon: Keyboard },
    ],
  },
  {
    label: "Features",
    entries: [
      { label: "Voice-to-Text", route: "/voice-to-text", icon: Mic },
      { label: "Umbrel", route: "/umbrel", icon: ShieldCheck },
    ],
  },
  {
    label: "Settings",
    entries: [
      { label: "App Settings", route: "/settings", icon: Settings },
      { label: "Providers", route: "/providers", icon: Server },
      { label: "Audio", route: "/audio", icon: AudioLines },
    ],
  },
];

/** Substring match, so that "/chats/view/<id>" keeps "Chats" highlighted. */
export function isEntryActive(pathname: string, route: string): boolean {
  return pathname.includes(route);
}
