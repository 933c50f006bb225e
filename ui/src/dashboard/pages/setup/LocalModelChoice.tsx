import { CheckCircle2, Download } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { SelectionList } from "../../components/SelectionList";
import { modelOptionLabel } from "../providers/whisper-models";
import { useLocalModelChoice } from "./useLocalModelChoice";

/** The local speech provider's model: which one, whether it is on disk, and its download. */
export function LocalModelChoice() {
  const choice = useLocalModelChoice();
  const { selected } = choice;
  const options = choice.models.map((m) => ({ value: m.id, label: modelOptionLabel(m) }));

  return (
    <div data-testid="local-model-choice" className="flex flex-col gap-3">
      <SelectionList
        value={selected?.id ?? ""}
        onChange={choice.choose}
        options={options}
        placeholder={options.length === 0 ? "Loading models..." : "Select a whisper model"}
      />
      {selected && (
        <div className="flex items-start justify-between gap-3 rounded-md border border-neutral-200 bg-neutral-50 p-3">
          <div className="flex flex-col gap-0.5">
            <span className="flex items-center gap-2 text-sm font-medium text-neutral-900">
              {selected.name}
              {selected.is_downloaded && (
                <span className="flex items-center gap-1 text-xs font-normal text-emerald-700">
                  <CheckCircle2 className="h-3.5 w-3.5" aria-hidden="true" />
                  Downloaded
                </span>
              )}
            </span>
            <span className="text-xs text-neutral-500">{selected.size_label}</span>
            <span className="text-xs text-neutral-500">{selected.description}</span>
          </div>
          {!selected.is_downloaded && (
            <Button size="sm" onClick={choice.download} disabled={choice.downloading}>
              {choice.downloading ? <Spinner className="h-3.5 w-3.5" label="Downloading" /> : <Download className="h-3.5 w-3.5" aria-hidden="true" />}
              Download Model
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
