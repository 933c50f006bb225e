/** Page-level actions behind one object so tests can replace them. */
export const pageActions = {
  reload(): void {
    window.location.reload();
  },
};
