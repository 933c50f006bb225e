import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Inbox } from "lucide-react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bus/testing";
import { ROUTER_FUTURE } from "@/overlay/RoutedApp";
import { COPIED_FEEDBACK_MS } from "../hooks/useCopyToClipboard";
import { CopyButton } from "./CopyButton";
import { EmptyState } from "./EmptyState";
import { PageLayout } from "./PageLayout";
import { CUSTOM_OPTIONS_HEADING, SelectionList, groupOptions, type SelectionOption } from "./SelectionList";

describe("PageLayout", () => {
  function renderPage(props: Partial<Parameters<typeof PageLayout>[0]> = {}) {
    return render(
      <MemoryRouter future={ROUTER_FUTURE}>
        <PageLayout title="Providers" description="Configure things" {...props}>
          <p>content</p>
        </PageLayout>
      </MemoryRouter>,
    );
  }

  it("renders a bordered header with title, description and right slot, then the scrolling content", () => {
    renderPage({ rightSlot: <button type="button">Add Provider</button> });
    const heading = screen.getByRole("heading", { level: 1, name: "Providers" });
    expect(heading).toHaveClass("truncate");
    expect(screen.getByText("Configure things")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add Provider" })).toBeInTheDocument();
    expect(screen.getByRole("banner")).toHaveClass("border-b");
    expect(screen.getByTestId("page-content")).toHaveClass("overflow-y-auto");
    expect(screen.getByTestId("page-content")).toHaveTextContent("content");
    expect(screen.queryByRole("button", { name: "Go back" })).not.toBeInTheDocument();
  });

  it("uses a smaller title when it is not the main one", () => {
    renderPage({ isMainTitle: false });
    expect(screen.queryByRole("heading", { level: 1 })).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 2, name: "Providers" })).toBeInTheDocument();
  });
});

describe("EmptyState", () => {
  it("shows only a spinner while loading", () => {
    render(<EmptyState icon={Inbox} title="No prompts found" description="Create one" isLoading />);
    expect(screen.getByRole("status")).toBeInTheDocument();
    expect(screen.queryByText("No prompts found")).not.toBeInTheDocument();
  });

  it("shows icon, title and description otherwise", () => {
    const { container } = render(
      <EmptyState icon={Inbox} title="No prompts found" description="Create a new prompt to get started" />,
    );
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    expect(screen.getByText("No prompts found")).toBeInTheDocument();
    expect(screen.getByText("Create a new prompt to get started")).toBeInTheDocument();
    expect(container.querySelector("svg")).not.toBeNull();
  });
});

describe("CopyButton", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("copies through the clipboard facility and shows a check mark for a while", async () => {
    const fake = installFakeBridge();
    fake.handle("clipboard.write_text", () => null);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<CopyButton text="some answer" />);

    fireEvent.click(screen.getByRole("button", { name: "Copy to clipboard" }));
    // Lets the clipboard call settle; no time passes on the faked clock.
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId("copied-mark")).toBeInTheDocument();
    expect(fake.callsTo("clipboard.write_text").map((c) => c.args)).toEqual([{ text: "some answer" }]);

    act(() => vi.advanceTimersByTime(COPIED_FEEDBACK_MS - 1));
    expect(screen.getByTestId("copied-mark")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("copied-mark")).not.toBeInTheDocument();
  });

  it("logs a failure and shows no check mark", async () => {
    const fake = installFakeBridge();
    fake.handle("clipboard.write_text", () => {
      throw "Failed to write clipboard";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<CopyButton text="x" />);
    fireEvent.click(screen.getByRole("button", { name: "Copy to clipboard" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to copy to clipboard."));
    expect(screen.queryByTestId("copied-mark")).not.toBeInTheDocument();
  });
});

describe("SelectionList", () => {
  const OPTIONS: SelectionOption[] = [
    { label: "OpenAI-compatible", value: "openai" },
    { label: "My proxy", value: "custom-1", isCustom: true },
    { label: "Local", value: "local" },
    { label: "Team server", value: "custom-2", isCustom: true },
  ];

  it("puts custom options first, keeping the order within each group", () => {
    const { custom, builtIn } = groupOptions(OPTIONS);
    expect(custom.map((o) => o.value)).toEqual(["custom-1", "custom-2"]);
    expect(builtIn.map((o) => o.value)).toEqual(["openai", "local"]);
  });

  it("shows Loading... with a spinner and cannot be opened while loading", () => {
    render(<SelectionList options={OPTIONS} value="openai" isLoading />);
    const trigger = screen.getByRole("combobox");
    expect(trigger).toBeDisabled();
    expect(trigger.textContent).toBe("Loading... ");
    expect(screen.getByRole("status")).toBeInTheDocument();
  });

  it("shows the selected option's label, or the placeholder", () => {
    const { rerender } = render(<SelectionList options={OPTIONS} value="local" placeholder="Pick one" />);
    expect(screen.getByRole("combobox")).toHaveTextContent("Local");
    rerender(<SelectionList options={OPTIONS} placeholder="Pick one" />);
    expect(screen.getByRole("combobox")).toHaveTextContent("Pick one");
  });

  it("lists custom options under their heading, then the others, and reports the choice", async () => {
    const onChange = vi.fn();
    render(<SelectionList options={OPTIONS} value="openai" onChange={onChange} />);
    const trigger = screen.getByRole("combobox");
    trigger.focus();
    fireEvent.keyDown(trigger, { key: "Enter" });

    const listbox = await screen.findByRole("listbox");
    const rows = [...listbox.querySelectorAll('[role="option"], [role="group"] > div:not([role])')];
    expect(rows.map((r) => r.textContent)).toEqual([
      CUSTOM_OPTIONS_HEADING,
      "My proxy",
      "Team server",
      "OpenAI-compatible",
      "Local",
    ]);
    fireEvent.click(screen.getByRole("option", { name: "Team server" }));
    expect(onChange).toHaveBeenCalledWith("custom-2");
  });

  it("is disabled when asked", () => {
    render(<SelectionList options={OPTIONS} disabled />);
    expect(screen.getByRole("combobox")).toBeDisabled();
  });
});
