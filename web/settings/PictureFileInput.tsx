import type { RefObject } from 'react';

export interface PictureFileInputProps {
  inputRef: RefObject<HTMLInputElement | null>;
  testId: string;
  onFile: (file: File | undefined) => void;
}

/** The hidden picker a dialog's upload button opens; the same file can be chosen again. */
export function PictureFileInput({ inputRef, testId, onFile }: PictureFileInputProps) {
  return (
    <input
      ref={inputRef}
      type="file"
      accept="image/*"
      hidden
      data-testid={testId}
      onChange={(e) => {
        onFile(e.target.files?.[0]);
        e.target.value = '';
      }}
    />
  );
}
