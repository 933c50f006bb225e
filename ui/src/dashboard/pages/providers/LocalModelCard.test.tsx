// The local model card and the setup page's model choice over a fake core
// that keeps which models are on disk and which one is loaded.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bus/testing";
import { DownloadProvider, DownloadToast } from "@/dashboard/downloads";
import { LocalModelChoice } from "../setup/LocalModelChoice";
import { LocalModelCard } from "./LocalModelCard";
import type { WhisperModel } from "./whisper-models";

function model(id: string, name: string, size_label: string, is_downloaded: boolean): WhisperModel {
  return {
    id,
    name,
    description: `${name} description`,
    size_bytes: 1,
    size_label,
    download_url: `http://127.0.0.1/${id}`,
    filename: `ggml-${id}.bin`,
    is_downloaded,
  };
}

interface Core {
  fake: FakeBridge;
  onDisk: Set<string>;
  active: string | null;
}

function fakeCore(onDisk: string[], active: string | null = null): Core {
  const fake = installFakeBridge();
  const core: Core = { fake, onDisk: new Set(onDisk), active };
  const catalogue = (): WhisperModel[] => [
    model("base.en", "Base English", "~140MB", core.onDisk.has("base.en")),
    model("small", "Small Multilingual", "~460MB", core.onDisk.has("small")),
  ];
  fake.handle("whisper_list_models", () => catalogue());
  fake.handle("whisper_get_active_model", () => core.active);
  fake.handle("whisper_load_model", (args) => {
    core.active = String(args["modelId"]);
    return "loaded";
  });
  fake.handle("whisper_delete_model", (args) => {
    const id = String(args["modelId"]);
    if (core.active === id) throw `Cannot delete model '${id}' while it is loaded. Unload it first.`;
    core.onDisk.delete(id);
    return `Model '${id}' deleted successfully`;
  });
  return core;
}

function renderWith(view: JSX.Element) {
  return render(
    <DownloadProvider>
      {view}
      <DownloadToast />
    </DownloadProvider>,
  );
}

async function choose(trigger: HTMLElement, option: RegExp) {
  trigger.focus();
  fireEvent.keyDown(trigger, { key: "Enter" });
  fireEvent.click(await screen.findByRole("option", { name: option }));
}

const badge = () => screen.getByTestId("local-model-badge");

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("local model card", () => {
  it("lists the models with checks, marks the active one, and loads a downloaded model when chosen", async () => {
    const core = fakeCore(["base.en", "small"], "base.en");
    renderWith(<LocalModelCard />);
    const trigger = screen.getByRole("combobox", { name: "Model" });
    await waitFor(() => expect(trigger).toHaveTextContent("Base English (~140MB) ✓"));
    await waitFor(() => expect(badge()).toHaveTextContent("Active"));
    // The active model cannot be deleted.
    expect(screen.getByRole("button", { name: "Delete" })).toBeDisabled();

    await choose(trigger, /Small Multilingual/);
    await waitFor(() => expect(core.fake.callsTo("whisper_load_model").map((c) => c.args)).toEqual([{ modelId: "small" }]));
    await waitFor(() => expect(badge()).toHaveTextContent("Active"));
    expect(screen.getByText("Small Multilingual description")).toBeInTheDocument();
  });

  it("deletes a model after the dialog, and the list shows it as not downloaded", async () => {
    const core = fakeCore(["base.en", "small"], "small");
    renderWith(<LocalModelCard />);
    await waitFor(() => expect(badge()).toHaveTextContent("Downloaded"));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent(
      'Are you sure you want to delete "Base English"? This will free up ~140MB of disk space.',
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(badge()).toHaveTextContent("Not Downloaded"));
    expect(core.onDisk.has("base.en")).toBe(false);
    expect(screen.getByRole("button", { name: "Download" })).toBeEnabled();
  });

  it("Download starts the download context: the toast follows the core's events and the list is read again", async () => {
    const core = fakeCore([]);
    core.fake.handle("whisper_download_model", () => new Promise(() => {}));
    renderWith(<LocalModelCard />);
    await waitFor(() => expect(badge()).toHaveTextContent("Not Downloaded"));
    fireEvent.click(screen.getByRole("button", { name: "Download" }));

    const toast = await screen.findByTestId("download-toast");
    expect(toast).toHaveTextContent("Base English");
    // A second request for the running download is not offered.
    expect(screen.getByRole("button", { name: "Download" })).toBeDisabled();
    expect(toast).toHaveTextContent("Downloading... 0%");
    act(() => core.fake.fire("whisper-download-progress", { downloaded: 7, model_id: "base.en", progress: 35, total: 20 }));
    await waitFor(() => expect(toast).toHaveTextContent("Downloading... 35%"));
    expect(within(toast).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "35");

    core.onDisk.add("base.en");
    act(() => core.fake.fire("whisper-download-completed", "base.en"));
    await waitFor(() => expect(toast).toHaveTextContent("Download complete"));
    await waitFor(() => expect(badge()).toHaveTextContent("Downloaded"));
  });
});

describe("setup page model choice", () => {
  it("chooses the first downloaded model and offers no download for it", async () => {
    fakeCore(["small"]);
    renderWith(<LocalModelChoice />);
    await waitFor(() => expect(screen.getByRole("combobox")).toHaveTextContent("Small Multilingual (~460MB) ✓"));
    expect(screen.getByText("Downloaded")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Download Model/ })).not.toBeInTheDocument();
  });

  it("downloads the chosen model with a spinner while it runs; a cancel in the toast ends it", async () => {
    const core = fakeCore([]);
    core.fake.handle("whisper_download_model", () => new Promise(() => {}));
    core.fake.handle("whisper_cancel_download", () => "Download cancellation requested");
    renderWith(<LocalModelChoice />);
    await waitFor(() => expect(screen.getByRole("combobox")).toHaveTextContent("Base English (~140MB)"));
    fireEvent.click(screen.getByRole("button", { name: /Download Model/ }));
    expect(core.fake.callsTo("whisper_download_model").at(-1)?.args).toEqual({ modelId: "base.en" });
    await waitFor(() => expect(screen.getByRole("button", { name: /Download Model/ })).toBeDisabled());
    expect(screen.getByRole("status", { name: "Downloading" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Cancel download" }));
    await waitFor(() => expect(screen.getByTestId("download-toast")).toHaveTextContent("Download cancelled"));
    expect(core.fake.callsTo("whisper_cancel_download")).toHaveLength(1);
    expect(screen.getByRole("button", { name: /Download Model/ })).toBeEnabled();
  });
});
