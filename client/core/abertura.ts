// The start-up splash: shown by the page itself, let go once the page runs.

export const ESPERA_MINIMA_MS = 1050;
export const SAIDA_MS = 360;

/**
 * Lets the splash go no earlier than 1,050 ms after navigation start, fading
 * out and removed 360 ms later; without animations at once.
 */
export function soltarAbertura(abertura: HTMLElement | null, desdeANavegacao: number, animacoes = true): void {
  if (!abertura) return;
  if (!animacoes) {
    abertura.remove();
    return;
  }
  setTimeout(() => {
    abertura.classList.add("saindo");
    setTimeout(() => abertura.remove(), SAIDA_MS);
  }, Math.max(0, ESPERA_MINIMA_MS - desdeANavegacao));
}
