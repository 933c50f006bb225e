/** The panel's bar. Kept bare until the completion view lands. */
export function OverlayRoot() {
  return (
    <div className="h-[54px] w-[600px] bg-transparent p-1.5" data-testid="overlay-root">
      <input
        type="text"
        placeholder="Ask me anything..."
        className="h-full w-full rounded-xl border border-white/20 bg-black/50 px-4 text-sm text-white placeholder:text-white/60 focus:outline-none"
      />
    </div>
  );
}
