import { Check, Copy } from "lucide-react";
import { Button, type ButtonProps } from "@/components/ui/button";
import { useCopyToClipboard } from "../hooks/useCopyToClipboard";

export interface CopyButtonProps extends Omit<ButtonProps, "onClick" | "children"> {
  text: string;
}

export function CopyButton({ text, variant = "ghost", size = "icon", ...props }: CopyButtonProps) {
  const { copied, copy } = useCopyToClipboard();
  return (
    <Button
      variant={variant}
      size={size}
      aria-label={copied ? "Copied" : "Copy to clipboard"}
      onClick={() => void copy(text)}
      {...props}
    >
      {copied ? (
        <Check className="h-4 w-4 text-emerald-600" data-testid="copied-mark" />
      ) : (
        <Copy className="h-4 w-4" />
      )}
    </Button>
  );
}
