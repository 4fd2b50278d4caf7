// The converter's one kind of refusal: a sentence the screen shows against the file unchanged.

export class ConvertError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ConvertError';
  }
}
