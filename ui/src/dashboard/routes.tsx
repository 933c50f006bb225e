import type { ReactElement } from "react";
import type { RouteObject } from "react-router-dom";
import { DashboardLayout } from "./layout/DashboardLayout";
import { ChatHistoryPage } from "./pages/history/ChatHistoryPage";
import { ConversationViewPage } from "./pages/history/ConversationViewPage";
import { PlaceholderPage } from "./pages/PlaceholderPage";
import { ProvidersPage } from "./pages/providers/ProvidersPage";
import { SetupPage } from "./pages/setup/SetupPage";
import { ShortcutsPage } from "./pages/shortcuts/ShortcutsPage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { ResponsesPage } from "./pages/responses/ResponsesPage";
import { ScreenshotPage } from "./pages/screenshot/ScreenshotPage";
import { AudioPage } from "./pages/audio/AudioPage";
import { PrivacyPage } from "./pages/privacy/PrivacyPage";
import { SystemPromptsPage } from "./pages/prompts/SystemPromptsPage";
import { VoiceToTextPage } from "./pages/voice-to-text/VoiceToTextPage";

export interface DashboardPage {
  path: string;
  title: string;
  description: string;
  allowBackButton?: boolean;
}

/** Every route of the dashboard frame; all of them sit inside its layout. */
export const DASHBOARD_PAGES: readonly DashboardPage[] = [
  {
    path: "/dashboard",
    title: "Setup",
    description: "Configure your speech-to-text and language model providers",
  },
  { path: "/chats", title: "All conversations", description: "View all your conversations" },
  // The title is the conversation's own, empty until it is loaded.
  { path: "/chats/view/:conversationId", title: "", description: "", allowBackButton: true },
  {
    path: "/system-prompts",
    title: "System Prompts",
    description: "Manage your AI behavior profiles and create new ones",
  },
  {
    path: "/shortcuts",
    title: "Cursor & Keyboard Shortcuts",
    description: "Manage your cursor and keyboard shortcuts",
  },
  { path: "/screenshot", title: "Screenshot", description: "Manage your screenshot settings" },
  { path: "/settings", title: "Settings", description: "Manage your settings" },
  {
    path: "/providers",
    title: "Providers",
    description: "Configure AI and Speech-to-Text providers with API keys and models",
  },
  {
    path: "/audio",
    title: "Audio Settings",
    description:
      "Configure your audio input and output devices for voice interaction and system audio capture.",
  },
  {
    path: "/responses",
    title: "Response Settings",
    description: "Customize how AI generates and displays responses",
  },
  {
    path: "/voice-to-text",
    title: "Voice-to-Text",
    description:
      "Talk, type. Press your shortcut from any app, speak naturally, and your words are instantly copied to clipboard — or auto-typed into whatever you're working on. No transcript, no extra steps. Just flow.",
  },
  {
    path: "/umbrel",
    title: "Umbrel",
    description:
      "Stay invisible. Be discreet. Add a umbrel. Toggle screenshot invisibility and hide your app icon — screen share the meeting, not your assistant.",
  },
];

/** The pages that have landed; the others show their frame only. */
const PAGE_ELEMENTS: Readonly<Record<string, ReactElement>> = {
  "/dashboard": <SetupPage />,
  "/chats": <ChatHistoryPage />,
  "/chats/view/:conversationId": <ConversationViewPage />,
  "/providers": <ProvidersPage />,
  "/system-prompts": <SystemPromptsPage />,
  "/shortcuts": <ShortcutsPage />,
  "/settings": <SettingsPage />,
  "/responses": <ResponsesPage />,
  "/screenshot": <ScreenshotPage />,
  "/audio": <AudioPage />,
  "/umbrel": <PrivacyPage />,
  "/voice-to-text": <VoiceToTextPage />,
};

export const dashboardRoute: RouteObject = {
  element: <DashboardLayout />,
  children: DASHBOARD_PAGES.map((page) => ({
    path: page.path,
    element: PAGE_ELEMENTS[page.path] ?? (
      <PlaceholderPage
        title={page.title}
        description={page.description || undefined}
        allowBackButton={page.allowBackButton}
      />
    ),
  })),
};
